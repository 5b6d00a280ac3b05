// The page bridge's byte calls against a model of the page carrier's slice region and of the
// program: one call's bytes in the region at a time, freed once the program has copied them out
// (late, at a random moment) or once the call has its answer. Under random interleavings of
// calls with small, large and no bytes, copies, answers and a page that writes into its buffers
// after a call: every call reaches the program in the order it was made, never as base64, with
// the bytes it was made with.
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import source from '../../shell/framework/scripts/bridge.js?raw';

const LARGE = 1024 * 1024 + 1;

type Size = 'none' | 'small' | 'large';
type Action =
  | { do: 'call'; size: Size; thenWrite: boolean }
  | { do: 'copy' }
  | { do: 'answer'; pick: number };

interface Arrived { cmd: string; bytes: number[] | null }
interface Pending { lease: number | null; copied: boolean; answer: () => void }

function pattern(n: number, seed: number): Uint8Array {
  const out = new Uint8Array(n);
  for (let i = 0; i < n; i++) out[i] = (i * 7 + seed) & 255;
  return out;
}
// A few bytes of each call stand for all of them: the first, the middle and the last.
const sample = (bytes: Uint8Array) => [bytes[0] ?? -1, bytes[bytes.length >> 1] ?? -1, bytes[bytes.length - 1] ?? -1];

// The page carrier's slice region: its owner by lease, and the calls waiting for it.
function slotModel() {
  const slot = { owner: null as number | null, lease: 0, region: null as Uint8Array | null, waiters: [] as Array<() => void> };
  const release = (which: number) => {
    if (slot.owner !== which) return;
    slot.owner = null;
    slot.waiters.splice(0).forEach((f) => f());
  };
  const put = (bytes: Uint8Array) => {
    if (slot.owner !== null) return null;  // as the carrier: taken, so base64
    slot.owner = ++slot.lease;
    // A detached array reads as empty there, as it does in the carrier.
    slot.region = bytes.length > 0 ? bytes.slice() : new Uint8Array(0);
    return { offset: 64, length: bytes.length, lease: slot.owner };
  };
  const free = (then: () => void) => {
    if (slot.owner === null) return true;
    slot.waiters.push(then);
    return false;
  };
  return { slot, release, put, free };
}

async function scenario(actions: Action[]) {
  // The carrier: the region's owner by lease, and the calls waiting for it.
  const { slot, release, put, free } = slotModel();
  let base64 = 0;
  // The program: calls in the order they arrived; each region call's bytes copied out later.
  const arrived: Arrived[] = [];
  const pending: Pending[] = [];
  const ipc = Object.assign(
    (message: { cmd: string; bin?: Array<{ key: string; region?: { lease: number }; data?: string }> }) => {
      const member = message.bin?.[0];
      const entry: Arrived = { cmd: message.cmd, bytes: null };
      if (member?.data !== undefined) entry.bytes = sample(Uint8Array.from(Buffer.from(member.data, 'base64')));
      arrived.push(entry);
      return new Promise<string>((resolve) => {
        const held = member?.region?.lease ?? null;
        const call: Pending = {
          lease: held,
          copied: held === null,
          answer: () => {
            call.copied = true;
            resolve('null');
            if (held !== null) release(held);
          },
        };
        // The program reads the region when it takes the call: what is there now is this call's.
        if (held !== null) entry.bytes = sample(slot.region!);
        pending.push(call);
      });
    },
    { put, free },
  );
  const window: Record<string, unknown> = { __KELVANTO_IPC__: ipc };
  const btoa = (text: string) => {
    base64++;
    return Buffer.from(text, 'latin1').toString('base64');
  };
  new Function('window', 'btoa', source)(window, btoa);
  const bridge = window.__KELVANTO_BRIDGE__ as { invoke: (cmd: string, args?: unknown) => Promise<unknown> };

  const made: Arrived[] = [];
  const answered: number[] = [];
  for (const action of actions) {
    if (action.do === 'call') {
      const n = made.length;
      const cmd = `c${n}`;
      if (action.size === 'none') {
        made.push({ cmd, bytes: null });
        void bridge.invoke(cmd, { n }).then(() => answered.push(n));
        continue;
      }
      const bytes = pattern(action.size === 'large' ? LARGE : 16, n);
      made.push({ cmd, bytes: sample(bytes) });
      void bridge.invoke(cmd, { bytes }).then(() => answered.push(n));
      // The page reuses a small buffer at once; a large one it leaves as it gave it.
      if (action.thenWrite && action.size === 'small') bytes.fill(0xee);
    } else if (action.do === 'copy') {
      const next = pending.find((p) => !p.copied);
      if (next) {
        next.copied = true;
        release(next.lease!);
      }
    } else {
      if (pending.length > 0) {
        const call = pending[action.pick % pending.length]!;
        pending.splice(pending.indexOf(call), 1);
        call.answer();
      }
    }
    await Promise.resolve();
  }
  // The program goes on until every call is answered.
  const settle = async () => {
    for (let i = 0; i < 8; i++) await Promise.resolve();
  };
  for (await settle(); pending.length > 0; await settle()) pending.shift()!.answer();

  expect(base64).toBe(0);
  expect(arrived.map((a) => a.cmd)).toEqual(made.map((m) => m.cmd));
  expect(arrived.map((a) => a.bytes)).toEqual(made.map((m) => m.bytes));
  expect([...answered].sort((a, b) => a - b)).toEqual(made.map((_, i) => i));
}

const action: fc.Arbitrary<Action> = fc.oneof(
  fc.record({ do: fc.constant('call' as const), size: fc.constantFrom<Size>('none', 'small', 'large'), thenWrite: fc.boolean() }),
  fc.record({ do: fc.constant('copy' as const) }),
  fc.record({ do: fc.constant('answer' as const), pick: fc.nat(8) }),
);

describe('the page bridge beside a busy slice region', () => {
  it('sends every call in order, never as base64, with the bytes it was made with', async () => {
    await fc.assert(fc.asyncProperty(fc.array(action, { maxLength: 25 }), (actions) => scenario(actions)), { numRuns: 300 });
  });
});

// A large call held back while another's bytes are in the region is read when it leaves, not
// when it was made. A page that hands its buffer on meanwhile (transferred to a worker, so
// detached here) must not have the call go with no bytes and succeed.
describe('the page bridge, a held call whose buffer is let go before it leaves', () => {
  it('refuses the call rather than sending it with none of its bytes', async () => {
    const { slot, release, put, free } = slotModel();
    const sent: Array<{ cmd: string; length: number }> = [];
    const ipc = Object.assign(
      (message: { cmd: string; bin?: Array<{ region?: { length: number }; data?: string }> }) => {
        const member = message.bin?.[0];
        sent.push({ cmd: message.cmd, length: member?.region?.length ?? (member?.data !== undefined ? Buffer.from(member.data, 'base64').length : -1) });
        return Promise.resolve('null');
      },
      { put, free },
    );
    const window: Record<string, unknown> = { __KELVANTO_IPC__: ipc };
    new Function('window', 'btoa', source)(window, (text: string) => Buffer.from(text, 'latin1').toString('base64'));
    const bridge = window.__KELVANTO_BRIDGE__ as { invoke: (cmd: string, args?: unknown) => Promise<unknown> };

    void bridge.invoke('first', { bytes: new Uint8Array(LARGE) });
    const held = new Uint8Array(LARGE);
    const second = bridge.invoke('second', { bytes: held }).then(() => 'resolved', () => 'refused');
    // The page hands the buffer on, as to a worker: it is detached here.
    structuredClone(held.buffer, { transfer: [held.buffer] });
    expect(held.length).toBe(0);
    // The program has copied the first call's bytes out: the second leaves now.
    release(slot.owner!);
    const outcome = await second;
    // Refused, or sent with every byte it was made with; never answered as done with none.
    const carried = sent.find((s) => s.cmd === 'second')?.length;
    expect(outcome === 'resolved' ? carried : LARGE).toBe(LARGE);
  });
});

// A call whose first member went to the region and whose next member cannot be turned into text
// (a string longer than the engine allows, memory short) fails before it reaches the program:
// nothing will free the region for it, so it must give the region back, or every later call
// waits behind it for good.
describe('the page bridge, a call that fails after its bytes went to the region', () => {
  it('lets the calls after it through', async () => {
    const { release, put, free } = slotModel();
    const arrived: string[] = [];
    const ipc = Object.assign(
      (message: { cmd: string; bin?: Array<{ region?: { lease: number } }> }) => {
        arrived.push(message.cmd);
        const held = message.bin?.find((b) => b.region)?.region?.lease;
        if (held !== undefined) release(held);
        return Promise.resolve('null');
      },
      { put, release, free },
    );
    const window: Record<string, unknown> = { __KELVANTO_IPC__: ipc };
    // The engine refuses a text this long.
    const btoa = (text: string) => {
      if (text.length > 1000) throw new RangeError('Out of memory');
      return Buffer.from(text, 'latin1').toString('base64');
    };
    new Function('window', 'btoa', source)(window, btoa);
    const bridge = window.__KELVANTO_BRIDGE__ as { invoke: (cmd: string, args?: unknown) => Promise<unknown> };

    const failed = await bridge.invoke('two', { first: new Uint8Array(16), second: new Uint8Array(4096) }).then(() => 'resolved', () => 'refused');
    expect(failed).toBe('refused');
    const next = bridge.invoke('next', { bytes: new Uint8Array(16) }).then(() => 'resolved', () => 'refused');
    for (let i = 0; i < 20; i++) await Promise.resolve();
    expect(arrived).toEqual(['next']);
    expect(await next).toBe('resolved');
  });
});
