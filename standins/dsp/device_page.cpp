/*
 * The device's web page as one constant string, handed out without copying. Its script first asks
 * "session" for the account state, then opens a WebSocket at "wscloud" beside the page. Over that
 * link it repeats one "change" subscription: each answer draws whatever values it holds and
 * schedules the next request. Edits go out as "set" trees built from each control's data-set path.
 * A control the user is still editing is not overwritten by incoming values until the set is
 * answered or fails. Login and logout POST to the server and then reopen the link so that it
 * carries the new session cookie.
 */
#include "device_page.h"

namespace dsp {
namespace {

// Meters map decibels linearly from floorDb (-60) to 0 onto 0 to 100 percent: -30 dB gives 50%,
// and anything under -60 gives 0. Subscription requests are spaced at least refreshMs (100 ms)
// after the previous send. An ERROR answer shows its command and message and resumes polling after
// 1 s. A closed link retries after 2 s. The controls are disabled unless the session answer grants
// "change". A section whose value is missing from the answers stays hidden.
constexpr std::string_view kPage = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Arvix device</title>
<style>
body{font-family:system-ui,sans-serif;margin:0;background:#1d2126;color:#e8e8e8}
header{display:flex;align-items:center;gap:1em;padding:.8em 1.2em;background:#2a3038}
h1{font-size:1.3em;margin:0;flex:1}
main{display:grid;grid-template-columns:repeat(auto-fit,minmax(260px,1fr));gap:1em;padding:1em}
section{background:#262b32;border-radius:6px;padding:.8em 1em}
h2{font-size:1em;margin:.2em 0 .6em;color:#9fb3c8}
label{display:flex;align-items:center;gap:.6em;margin:.4em 0}
input[type=range]{flex:1}
.meter{display:flex;align-items:center;gap:.5em;margin:.3em 0;font-size:.85em}
.bar{position:relative;flex:1;height:12px;background:#111;border-radius:2px;overflow:hidden}
.fill{position:absolute;left:0;top:0;bottom:0;background:linear-gradient(90deg,#2e9d4f 70%,#d8c24a 85%,#d84a4a)}
.vu{position:absolute;left:0;bottom:0;height:3px;background:#8fd3ff}
.hold{position:absolute;top:0;bottom:0;width:2px;background:#fff}
.num{width:4.5em;text-align:right;font-variant-numeric:tabular-nums}
.badge{padding:.15em .6em;border-radius:1em;background:#d84a4a;font-size:.8em}
.led{height:10px;background:#111;border-radius:5px;overflow:hidden}.led div{height:100%;background:#f0a030}
#status{padding:.4em 1.2em;font-size:.9em;min-height:1.2em;color:#f0c060}
.hidden{display:none}
button{background:#3b4654;color:#eee;border:1px solid #56657a;border-radius:4px;padding:.3em .8em}
input[type=text],input[type=password],select,input[type=number]{background:#1d2126;color:#eee;border:1px solid #56657a;border-radius:4px;padding:.25em}
</style>
</head>
<body>
<header><h1 id="name">Arvix device</h1><span id="bypass" class="badge hidden">FULL BYPASS</span><span id="who"></span></header>
<div id="status" role="status"></div>
<main>
<section><h2>Input <span id="standby" class="badge hidden">standby</span></h2><div id="meter-in"></div></section>
<section><h2>Output</h2><div id="meter-out"></div></section>
<section><h2>Processing</h2>
<label><input type="checkbox" id="operate" data-set="settings.general.operate"> Operate</label>
<label id="gain-row">Gain <input type="range" id="gain" min="-96" max="24" step="0.5" data-set="settings.general.gain"><span class="num" id="gain-text"></span> dB</label>
<label id="limiter-row" class="hidden"><input type="checkbox" id="limiter" data-set="settings.general.limiter"> Limiter</label>
<label id="limit-row" class="hidden">Ceiling <input type="number" id="limit" step="0.5" data-set="settings.general.limit"> dB</label>
<label id="preset-row">Preset <span id="preset-name"></span> <select id="preset" class="hidden"></select></label>
</section>
<section id="plugins"><h2>Plug-ins</h2>
<div id="tidewell" class="hidden">Tidewell<div class="led"><div id="tidewell-led" style="width:0"></div></div></div>
<p id="quillmark" class="hidden">Quillmark: <span id="quillmark-text"></span></p>
</section>
<section id="account" class="hidden"><h2>Login</h2>
<form id="login"><label>User <input type="text" id="user" autocomplete="username" value="admin"></label>
<label>Password <input type="password" id="password" autocomplete="current-password"></label>
<button type="submit">Log in</button></form>
<button id="logout" class="hidden">Log out</button>
</section>
</main>
<script>
"use strict";
const $ = id => document.getElementById(id);
const subscription = JSON.stringify({change: {
  processorname: null,
  settings: {general: {operate: null, gain: null, limiter: null, limit: null}},
  presetinfo: null, presets: null,
  vu: {in: {standby: null, vu: {pk: null, hold: null, vu: null}}, out: {vu: {pk: null, hold: null, vu: null}}},
  tidewell: {vu: {settings: {general: {led: null}}}},
  quillmark: {vu: {settings: {wm: {error: null, cur_channel: null, status: null}}}, status: {error: null}}}});
const refreshMs = 100, floorDb = -60;
let ws = null, timer = null, lastSend = 0, editing = null;

function status(text) { $("status").textContent = text || ""; }
function show(id, on) { $(id).classList.toggle("hidden", !on); }
function at(tree, path) {
  return path.split(".").reduce((node, key) => node == null ? undefined : node[key], tree);
}
function meters(id) {
  $(id).innerHTML = ["L", "R"].map(c => `<div class="meter"><span>${c}</span><div class="bar">` +
    `<div class="fill"></div><div class="vu"></div><div class="hold"></div></div><span class="num"></span></div>`).join("");
}
function pos(db) { return Math.max(0, Math.min(100, (db - floorDb) * 100 / -floorDb)); }
function drawMeters(id, vu) {
  if (!vu) return;
  $(id).querySelectorAll(".meter").forEach((row, c) => {
    const pk = (vu.pk || [])[c], hold = (vu.hold || [])[c], rms = (vu.vu || [])[c];
    if (typeof pk !== "number") return;
    row.querySelector(".fill").style.width = pos(pk) + "%";
    if (typeof rms === "number") row.querySelector(".vu").style.width = pos(rms) + "%";
    if (typeof hold === "number") row.querySelector(".hold").style.left = pos(hold) + "%";
    row.querySelector(".num").textContent = pk <= -99.9 ? "-99.9" : pk.toFixed(1);
  });
}
function draw(v) {
  if (typeof v.processorname === "string") { $("name").textContent = v.processorname || "Arvix device"; document.title = $("name").textContent; }
  const operate = at(v, "settings.general.operate");
  if (typeof operate === "boolean") { if (editing !== "operate") $("operate").checked = operate; show("bypass", !operate); }
  const gain = at(v, "settings.general.gain");
  show("gain-row", typeof gain === "number");
  if (typeof gain === "number") { if (editing !== "gain") $("gain").value = gain; $("gain-text").textContent = gain.toFixed(1); }
  const limiter = at(v, "settings.general.limiter"), limit = at(v, "settings.general.limit");
  show("limiter-row", typeof limiter === "boolean");
  if (typeof limiter === "boolean" && editing !== "limiter") $("limiter").checked = limiter;
  show("limit-row", typeof limit === "number");
  if (typeof limit === "number" && editing !== "limit") $("limit").value = limit;
  const presetName = at(v, "presetinfo.name");
  show("preset-row", typeof presetName === "string");
  if (typeof presetName === "string") $("preset-name").textContent = presetName;
  const list = Array.isArray(v.presets) ? v.presets : at(v, "presetinfo.list");
  show("preset", Array.isArray(list) && list.length > 0);
  if (Array.isArray(list) && editing !== "preset") {
    const sel = $("preset"), names = list.map(p => typeof p === "string" ? p : p && p.name).filter(n => typeof n === "string");
    if (sel.dataset.names !== JSON.stringify(names)) {
      sel.dataset.names = JSON.stringify(names);
      sel.innerHTML = "";
      names.forEach(n => sel.add(new Option(n, n)));
    }
    if (typeof presetName === "string") sel.value = presetName;
  }
  show("standby", at(v, "vu.in.standby") === true);
  drawMeters("meter-in", at(v, "vu.in.vu"));
  drawMeters("meter-out", at(v, "vu.out.vu"));
  const led = at(v, "tidewell.vu.settings.general.led");
  show("tidewell", typeof led === "number");
  if (typeof led === "number") $("tidewell-led").style.width = Math.max(0, Math.min(100, led)) + "%";
  const wm = at(v, "quillmark.vu.settings.wm");
  show("quillmark", !!wm);
  if (wm) $("quillmark-text").textContent = at(v, "quillmark.status.error") ? wm.status : "channel " + wm.cur_channel;
}
function send(request) { if (ws && ws.readyState === 1) { lastSend = Date.now(); ws.send(JSON.stringify(request)); } }
function schedule() {
  clearTimeout(timer);
  timer = setTimeout(() => { if (ws && ws.readyState === 1) { lastSend = Date.now(); ws.send(subscription); } },
                     Math.max(0, lastSend + refreshMs - Date.now()));
}
function connect() {
  if (ws) { ws.onclose = null; ws.close(); }
  const url = (location.protocol === "https:" ? "wss:" : "ws:") + "//" + location.host +
              location.pathname.replace(/[^/]*$/, "") + "wscloud";
  ws = new WebSocket(url);
  ws.onopen = () => { status(""); lastSend = 0; schedule(); };
  ws.onmessage = event => {
    let answer;
    try { answer = JSON.parse(event.data); } catch (e) { status("Unreadable answer"); return; }
    if (answer.change) draw(answer.change);
    else if (answer.get) draw(answer.get);
    else if (answer.set) { draw(answer.set); status(""); editing = null; return; }
    else if (answer.ERROR) {
      const e = answer.ERROR;
      status((e.command === "set" ? "Failed to set value! " : e.command === "get" || e.command === "change" ?
              "Failed to get value! " : "Unknown error command ") + (e.message || ""));
      editing = null;
      setTimeout(schedule, 1000);
      return;
    }
    schedule();
  };
  ws.onclose = () => { clearTimeout(timer); status("Unable to connect to the device; retrying..."); setTimeout(connect, 2000); };
}
function setValue(path, value) {
  const tree = {};
  path.split(".").reduce((node, key, i, keys) => node[key] = i === keys.length - 1 ? value : {}, tree);
  send({set: tree});
}
document.querySelectorAll("[data-set]").forEach(input => {
  input.addEventListener("input", () => { editing = input.id; });
  input.addEventListener("change", () => {
    const value = input.type === "checkbox" ? input.checked : Number(input.value);
    if (input.type !== "checkbox" && !Number.isFinite(value)) return;
    setValue(input.dataset.set, value);
  });
});
$("preset").addEventListener("change", () => { editing = "preset"; send({set: {presetinfo: {load: $("preset").value}}}); });
async function session() {
  try {
    const s = await (await fetch("session", {cache: "no-store"})).json();
    show("account", s.account);
    show("login", s.account && !s.logged_in);
    show("logout", s.logged_in);
    $("who").textContent = s.logged_in ? "logged in as " + s.user : s.account && !s.view ? "log in to view" :
                           s.account ? "viewing only" : "";
    document.querySelectorAll("[data-set], #preset").forEach(i => i.disabled = !s.change);
  } catch (e) { status("Unable to reach the device"); }
}
$("login").addEventListener("submit", async event => {
  event.preventDefault();
  const r = await fetch("login", {method: "POST", headers: {"Content-Type": "application/json"},
    body: JSON.stringify({user: $("user").value, password: $("password").value})});
  $("password").value = "";
  let body = {};
  try { body = await r.json(); } catch (e) {}
  status(r.ok ? "" : body.ERROR || "Login failed");
  await session();
  if (r.ok) connect();
});
$("logout").addEventListener("click", async () => { await fetch("logout", {method: "POST"}); await session(); connect(); });
meters("meter-in"); meters("meter-out");
session().then(connect);
</script>
</body>
</html>
)PAGE";

}  // namespace

// The view refers to a constant with static storage, so it stays valid for the whole program.
std::string_view DevicePage() noexcept { return kPage; }

}  // namespace dsp
