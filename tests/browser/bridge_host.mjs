// Shared by the browser tests and the bound-call benchmark: starts the
// bridge's test host and a headless Chromium.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));

// The reason the browser cannot run here, or null.
export function missingBrowser() {
  const chromium = process.env.ARVIX_CHROMIUM || '/usr/bin/chromium';
  if (!existsSync(chromium)) return `no Chromium at ${chromium} (scripts/setup installs it)`;
  if (!existsSync(path.join(here, 'node_modules', 'playwright-core'))) {
    return `no playwright-core in ${here}/node_modules (scripts/setup installs it)`;
  }
  return null;
}

export async function launchChromium() {
  const require = createRequire(path.join(here, 'package.json'));
  const { chromium } = require('playwright-core');
  return chromium.launch({
    executablePath: process.env.ARVIX_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox'],
    timeout: 60000,
  });
}

// Starts the host program; resolves with its page address once it is
// serving. `log` collects everything it printed.
export function startHost(program, args = [], deadlineMs = 30000) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { stdio: ['pipe', 'pipe', 'inherit'] });
    const host = { child, log: '', address: null, port: 0 };
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`${program} printed no address within ${deadlineMs} ms`));
    }, deadlineMs);
    child.on('error', (error) => {
      clearTimeout(timer);
      reject(error);
    });
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (text) => {
      host.log += text;
      const found = /^ADDRESS (\S+)$/m.exec(host.log);
      if (found && !host.address) {
        clearTimeout(timer);
        host.address = found[1];
        host.port = Number(new URL(host.address).port);
        resolve(host);
      }
    });
    host.stop = () =>
      new Promise((done) => {
        if (child.exitCode !== null) return done(child.exitCode);
        const kill = setTimeout(() => child.kill('SIGKILL'), 10000);
        child.on('exit', (code) => {
          clearTimeout(kill);
          done(code);
        });
        child.stdin.end();
      });
  });
}

// Waits until `predicate()` holds; throws after the deadline.
export async function waitFor(what, predicate, deadlineMs = 10000) {
  const end = Date.now() + deadlineMs;
  while (!predicate()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}
