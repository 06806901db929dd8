// The page's side of the bound-call benchmark, the same for every browser:
// interleaved round trips of go_getDevicesCount (expected to answer 2) and
// fetches of a small static file of the manager's own server. Resolves with
// {bound: [ms...], fetched: [ms...], step: ms}, `step` being the smallest
// step of performance.now() in this page (browsers coarsen it).
window.arvixBoundCallBench = async function (calls) {
  const bound = [];
  const fetched = [];
  const once = async (list, work) => {
    const start = performance.now();
    await work();
    list.push(performance.now() - start);
  };
  const call = async () => {
    const count = await go_getDevicesCount();
    if (count !== 2) throw new Error('go_getDevicesCount answered ' + JSON.stringify(count));
  };
  const get = async () => {
    const response = await fetch('/credits.txt', { cache: 'no-store' });
    if (!response.ok) throw new Error('fetch: ' + response.status);
    await response.text();
  };
  const warm = [];
  for (let i = 0; i < 200; i++) {
    await once(warm, call);
    await once(warm, get);
  }
  for (let i = 0; i < calls; i++) {
    // Alternate which goes first so that neither always follows the other.
    if (i % 2 === 0) {
      await once(bound, call);
      await once(fetched, get);
    } else {
      await once(fetched, get);
      await once(bound, call);
    }
  }
  let step = Infinity;
  for (let i = 0; i < 2000; i++) {
    const a = performance.now();
    let b = performance.now();
    while (b === a) b = performance.now();
    step = Math.min(step, b - a);
  }
  return { bound, fetched, step };
};
