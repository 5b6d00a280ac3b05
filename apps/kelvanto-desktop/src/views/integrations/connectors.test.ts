import { describe, expect, it, vi } from 'vitest';
import { parseServerJson } from './connectorsApi';
import { accountPath, cleanFilters, parseSlackStatus, slackTokenProblem } from './panelsApi';
import { startPolling, type Timers } from './poll';

// Timers that run only when the test says so, recording each period asked for.
function manualTimers() {
  const pending: Array<{ run: () => void; ms: number }> = [];
  const timers: Timers = {
    set: (run, ms) => {
      const entry = { run, ms };
      pending.push(entry);
      return entry;
    },
    clear: (handle) => {
      const index = pending.indexOf(handle as (typeof pending)[number]);
      if (index >= 0) pending.splice(index, 1);
    },
  };
  return { timers, pending, fire: () => pending.shift()?.run() };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('connector polling', () => {
  it('loads at once, then once per period after each answer', async () => {
    const clock = manualTimers();
    const load = vi.fn(() => Promise.resolve());
    const stop = startPolling(load, 5000, clock.timers);
    expect(load).toHaveBeenCalledTimes(1);
    await settle();
    expect(clock.pending.map((p) => p.ms)).toEqual([5000]);
    clock.fire();
    expect(load).toHaveBeenCalledTimes(2);
    await settle();
    clock.fire();
    await settle();
    expect(load).toHaveBeenCalledTimes(3);
    stop();
    expect(clock.pending).toEqual([]);
  });

  it('waits for a slow answer before scheduling the next round, and keeps going after a failure', async () => {
    const clock = manualTimers();
    let finish: () => void = () => undefined;
    const load = vi.fn()
      .mockImplementationOnce(() => new Promise<void>((resolve) => { finish = resolve; }))
      .mockImplementationOnce(() => Promise.reject(new Error('down')))
      .mockImplementation(() => Promise.resolve());
    const stop = startPolling(load, 5000, clock.timers);
    await settle();
    expect(clock.pending).toEqual([]);
    finish();
    await settle();
    clock.fire();
    await settle();
    expect(clock.pending).toHaveLength(1);
    stop();
  });

  it('aborts the round in flight and schedules nothing once stopped', async () => {
    const clock = manualTimers();
    let signal: AbortSignal | null = null;
    let finish: () => void = () => undefined;
    const stop = startPolling((s) => {
      signal = s;
      return new Promise<void>((resolve) => { finish = resolve; });
    }, 5000, clock.timers);
    stop();
    expect(signal!.aborted).toBe(true);
    finish();
    await settle();
    expect(clock.pending).toEqual([]);
  });
});

describe('pasted server JSON', () => {
  it.each([
    ['{"db": {"command": "db-mcp"}}', ['db']],
    ['{"mcpServers": {"a": {"url": "http://127.0.0.1:9/mcp"}, "b": {"command": "b"}}}', ['a', 'b']],
  ])('%s', (pasted, names) => {
    expect(parseServerJson(pasted).map((e) => e.name)).toEqual(names);
  });

  it.each([
    ['not json', 'The pasted text is not valid JSON.'],
    ['[]', 'Paste an object that maps each server name to its configuration.'],
    ['{}', 'Paste an object that maps each server name to its configuration.'],
    ['{"db": "db-mcp"}', 'The configuration of db must be an object.'],
  ])('refuses %s', (pasted, message) => {
    expect(() => parseServerJson(pasted)).toThrow(message);
  });
});

describe('connector panels', () => {
  it.each([
    ['gmail', 'default', '/v1/connectors/gmail/accounts/gm%2Fdesk/default'],
    ['google_calendar', 'disconnect', '/v1/connectors/google_calendar/accounts/gm%2Fdesk/disconnect'],
    ['slack', 'default', '/v1/connectors/slack/accounts/gm%2Fdesk/default'],
    ['slack', 'disconnect', '/v1/connectors/slack/workspaces/gm%2Fdesk/disconnect'],
    ['hubspot', 'default', '/v1/connectors/hubspot/portals/gm%2Fdesk/default'],
    ['github', 'disconnect', '/v1/connectors/github/installations/gm%2Fdesk/disconnect'],
    ['github', 'default', null],
  ] as const)('%s %s', (connector, action, path) => {
    expect(accountPath(connector, 'gm/desk', action)).toBe(path);
  });

  it('saves filters trimmed, without empty rows or repeats', () => {
    expect(cleanFilters([
      { field: 'from', value: ' payroll@lanhe-tv.example ' },
      { field: 'from', value: 'PAYROLL@lanhe-tv.example' },
      { field: 'subject', value: 'payroll@lanhe-tv.example' },
      { field: 'label', value: '   ' },
    ])).toEqual([{ field: 'from', value: 'payroll@lanhe-tv.example' }, { field: 'subject', value: 'payroll@lanhe-tv.example' }]);
  });

  it.each([
    ['xoxb-1234567890-abc', 'xapp-1-A0-123456', null],
    ['xoxp-1234567890-abc', 'xapp-1-A0-123456', 'Enter the bot token of the workspace app (it starts with xoxb-).'],
    ['xoxb-1234567890-abc', 'xoxb-1234567890', 'Enter the app token of the workspace app (it starts with xapp-).'],
    ['xoxb-short', 'xapp-1-A0-123456', 'Enter the bot token of the workspace app (it starts with xoxb-).'],
  ])('Slack tokens %s / %s', (bot, app, problem) => {
    expect(slackTokenProblem(bot, app)).toBe(problem);
  });

  it('reads the Slack status, dropping entries without identities', () => {
    const status = parseSlackStatus({
      connected: true,
      workspaces: [{ id: 'T0NEWS', name: 'Newsroom', default: true, subscriptions: [{ channel_name: 'rundown', session_id: 's1', session_title: 'Rundown' }] }, { name: 'no id' }],
      allowed: [{ user_id: 'U1', team_id: 'T0NEWS' }, { name: 'nobody' }],
      unknown_senders: [{ id: 'm1', user_id: 'U9', team_id: 'T0NEWS', name: 'Guest', text: 'Hi' }, { user_id: 'U8' }],
      approval_owners: 'not a list',
    });
    expect(status.workspaces).toEqual([{ id: 'T0NEWS', name: 'Newsroom', domain: '', isDefault: true, subscriptions: [{ channel: 'rundown', sessionId: 's1', sessionTitle: 'Rundown' }] }]);
    expect(status.allowed).toEqual([{ userId: 'U1', teamId: 'T0NEWS', name: 'U1' }]);
    expect(status.unknownSenders.map((u) => u.id)).toEqual(['m1']);
    expect(status.owners).toEqual([]);
  });
});
