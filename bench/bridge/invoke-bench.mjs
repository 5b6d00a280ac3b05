// See run-invoke-bench. Each batch is 1,000 calls, each awaited before the next; a figure is the
// median over the batches of the batch's time divided by 1,000.
import { Session, waitForXState } from '../../tests/e2e/gui/lib/webdriver.mjs';

const batches = Number(process.argv[2] ?? 9);
const CALLS = 1000;
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const session = await Session.start();
try {
  await session.waitFor("return document.readyState === 'complete' && !!window.__KELVANTO_BRIDGE__");
  await waitForXState('viewable');
  await session.waitForHome();
  const batch = (command) =>
    session.executeAsync(
      `var bridge = window.__KELVANTO_BRIDGE__, command = arguments[0], calls = arguments[1];
       (async function () {
         var t = performance.now();
         for (var i = 0; i < calls; i++) await bridge.invoke(command, {});
         return (performance.now() - t) / calls;
       })().then(function (ms) { done({ ms: ms }); }, function (e) { done({ error: String(e) }); });`,
      [command, CALLS],
    );
  const sides = { get_keep_awake: [], 'plugin:app|version': [] };
  // One batch of each first, not counted (the page's and the program's first calls).
  for (const command of Object.keys(sides)) await batch(command);
  for (let i = 0; i < batches; i++) {
    const order = i % 2 ? Object.keys(sides).reverse() : Object.keys(sides);
    for (const command of order) {
      const result = await batch(command);
      if (result.error) throw new Error(`${command}: ${result.error}`);
      sides[command].push(result.ms);
    }
  }
  console.log(`bridge round trip, ${CALLS} calls in a row, ${batches} batches each (ms per call)`);
  for (const [command, times] of Object.entries(sides)) {
    console.log(`${command.padEnd(20)} median ${median(times).toFixed(3)}  [${times.map((t) => t.toFixed(3)).join(' ')}]`);
  }
  const ratio = median(sides.get_keep_awake) / median(sides['plugin:app|version']);
  console.log(`get_keep_awake / plugin:app|version: ${ratio.toFixed(2)}  (goal: get_keep_awake <= 0.300 ms)`);
} finally {
  await session.close();
}
