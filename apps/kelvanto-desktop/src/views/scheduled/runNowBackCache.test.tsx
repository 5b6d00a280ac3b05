// @vitest-environment jsdom
import { cleanup, fireEvent, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { callsTo, fakeService, testFrame } from '../viewTestKit';

// A page of a plain browser: its modules loaded afresh, sharing only the local store.
async function pageOf(automationId: string) {
  vi.resetModules();
  const [kit, view] = await Promise.all([import('../viewTestKit'), import('./AutomationsView')]);
  return within(kit.renderView(<view.AutomationsView route={{ view: 'scheduled', automationId }} />, testFrame()).container);
}

// The service takes the first run and starts it later, never answering it; it starts and answers
// the next ones at once (each conversation with its first message sent). Counts the runs asked for.
function firstRunOnItsWay(id: string): () => number {
  const task = { id, title: 'Back recap', instructions: 'Sum up the day.', schedule_raw: { cron: '0 21 * * *' }, runs: [] as unknown[] };
  const at = `/v1/automations/${id}`;
  const asked = () => callsTo(calls, 'POST', `${at}/run`).length;
  const start = () => {
    const run = `r${asked()}`;
    if (run === 'r1') return new Promise(() => undefined);
    task.runs.push({ id: run, session_id: `s-${run}`, status: 'running', started_at: '2026-12-15T21:00:00Z' });
    return { ok: true, run_id: run, task_session_id: `s-${run}`, request_id: `q-${run}`, prompt: task.instructions, model: 'm', workspace: 'w', agent: 'cowork' };
  };
  const calls = fakeService({
    [`POST ${at}/run`]: start,
    [`POST ${at}/seen`]: { ok: true },
    [`GET ${at}`]: () => ({ task }),
    'GET /v1/automations': { tasks: [task] },
    'GET /v1/sessions/s-r2/messages': { messages: [{ role: 'user', text: 'Sum up the day.' }] },
  });
  return asked;
}

function pageTransition(type: 'pagehide' | 'pageshow', persisted: boolean): Event {
  const event = new Event(type);
  Object.defineProperty(event, 'persisted', { value: persisted });
  return event;
}

describe('Run now of a page shown again from the back cache', () => {
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    vi.useRealTimers();
    localStorage.clear();
  });

  // Page A's Run now is on its way when A is left for another site and kept in the back cache,
  // its timers frozen for longer than the sign of its mark stays fresh. Shown again, A is still
  // waiting for that run, but its mark keeps the old sign until the next beat. Page B asks first,
  // and its user starts another run at once: that word must leave A's mark, as A is waiting. A
  // is then reloaded before its answer, and its Run now must ask first, not start a third run.
  it('a page shown again from the back cache while its Run now waits, another run started elsewhere at once, then reloaded: Run now there asks first', async () => {
    const posts = firstRunOnItsWay('b1');
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const a = await pageOf('b1');
    fireEvent.click(await a.findByRole('button', { name: 'Run now' }));
    await vi.waitFor(() => expect(posts()).toBe(1));

    // Kept in the back cache for 20 s: nothing of A runs meanwhile.
    window.dispatchEvent(pageTransition('pagehide', true));
    vi.setSystemTime(Date.now() + 20_000);
    window.dispatchEvent(pageTransition('pageshow', true));
    expect(a.getByRole('button', { name: 'Running' })).toBeTruthy();

    const b = await pageOf('b1');
    fireEvent.click(await b.findByRole('button', { name: 'Run now' }));
    fireEvent.click(await b.findByRole('button', { name: 'Start another run' }));
    await vi.waitFor(() => expect(posts()).toBe(2));
    await b.findByRole('button', { name: 'Run now' });

    window.dispatchEvent(pageTransition('pagehide', false));
    const reloaded = await pageOf('b1');
    const run = (await reloaded.findByRole('button', { name: 'Run now' })) as HTMLButtonElement;
    await vi.waitFor(() => expect(run.disabled).toBe(false));
    fireEvent.click(run);
    // Asked first, or (the fault) a third run started without a word.
    await vi.waitFor(() => expect(posts() > 2 || reloaded.queryByRole('button', { name: 'Start another run' }) !== null).toBe(true));
    expect(posts()).toBe(2);
  });
});
