// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ZH_CN } from '../../i18n/zh';
import { callsTo, fakeService, networkDown, renderView, reply, testFrame } from '../viewTestKit';
import { FrameContext, type ConversationStart } from '../../frame/FrameContext';
import { useSessionList } from '../../frame/useSessionList';
import { awaitTurnEnd, followTurnEnds } from '../session/turnEnds';
import { KEPT_TIME_LIMIT_MS, startPageAfresh } from '../../api/keptRequest';
import { AutomationsView } from './AutomationsView';
import { keepAutomationForm } from './formDraft';
import { TEMPLATES } from './templates';

const connected = (names: string[]) => ({ connectors: names.map((name) => ({ name, connected: true })) });

function service() {
  return fakeService({
    'GET /v1/automations': { tasks: [] },
    'GET /v1/connectors': connected(['github', 'slack', 'gmail', 'google_calendar', 'hubspot']),
    'POST /v1/automations': { ok: true, id: 'a1' },
  });
}

// An automation whose Run now the service makes, and lists, at once, and answers only when
// `answerNow` is called (the last run asked for); the first run's conversation has no message yet.
function runAnsweredLate(id: string, title: string, instructions: string) {
  const task = { id, title, instructions, schedule_raw: { cron: '0 23 * * *' }, runs: [] as unknown[] };
  let answerLast: () => void = () => undefined;
  const calls = fakeService({
    'GET /v1/automations': { tasks: [task] },
    [`GET /v1/automations/${id}`]: () => ({ task }),
    [`POST /v1/automations/${id}/seen`]: { ok: true },
    [`POST /v1/automations/${id}/run`]: () => {
      const run = `r${task.runs.length + 1}`;
      task.runs.push({ id: run, session_id: `auto-${run}`, status: 'running', started_at: '2026-12-15T23:00:00Z' });
      const answer = { ok: true, run_id: run, task_session_id: `auto-${run}`, request_id: `req-${run}`, prompt: instructions, model: 'm', workspace: 'w', agent: 'cowork' };
      return new Promise((done) => { answerLast = () => done(answer); });
    },
    'GET /v1/sessions/auto-r1/messages': { messages: [] },
  });
  return { task, calls, answerNow: () => answerLast() };
}

describe('AutomationsView', () => {
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    keepAutomationForm(null);
  });

  it('a form typed and left for another view opens again as typed, and is created with what was typed', async () => {
    const calls = service();
    const template = TEMPLATES.find((t) => t.key === 'github-digest')!;
    const first = renderView(<AutomationsView route={{ view: 'scheduled' }} />);
    fireEvent.click(await screen.findByRole('button', { name: new RegExp(template.title) }));
    fireEvent.change(screen.getByLabelText('Title'), { target: { value: 'Release digest' } });
    fireEvent.change(screen.getByLabelText('Instructions'), { target: { value: 'Only merged pull requests.' } });
    fireEvent.change(screen.getByPlaceholderText('HH:MM'), { target: { value: '07:45' } });
    fireEvent.change(screen.getByPlaceholderText('#channel'), { target: { value: '#eng' } });
    first.unmount();

    renderView(<AutomationsView route={{ view: 'scheduled' }} />);
    expect((screen.getByLabelText('Title') as HTMLInputElement).value).toBe('Release digest');
    expect((screen.getByLabelText('Instructions') as HTMLTextAreaElement).value).toBe('Only merged pull requests.');
    const create = screen.getByRole('button', { name: 'Create automation' }) as HTMLButtonElement;
    await vi.waitFor(() => expect(create.disabled).toBe(false));
    fireEvent.click(create);
    await vi.waitFor(() => expect(callsTo(calls, 'POST', '/v1/automations')).toHaveLength(1));
    expect(callsTo(calls, 'POST', '/v1/automations')[0]!.body).toEqual({
      title: 'Release digest', instructions: 'Only merged pull requests.\nPost to Slack channel #eng.', cron: '45 7 * * 1',
    });
    await screen.findByRole('button', { name: '+ New automation' });
    cleanup();

    // Saved, it is not opened again.
    renderView(<AutomationsView route={{ view: 'scheduled' }} />);
    expect(await screen.findByRole('button', { name: '+ New automation' })).toBeTruthy();
  });

  it.each([
    ['github-digest', ['slack'], 'en-US', 'Connect GitHub to continue'],
    ['pipeline-digest', [], 'en-US', 'Connect HubSpot, Slack to continue'],
    ['morning-brief', [], 'zh-CN', '请先连接 Google Calendar, Gmail'],
  ] as const)('%s names the connections it still needs as the user knows them, not by their ids', async (key, have, locale, text) => {
    fakeService({ 'GET /v1/automations': { tasks: [] }, 'GET /v1/connectors': connected([...have]) });
    const template = TEMPLATES.find((t) => t.key === key)!;
    renderView(<AutomationsView route={{ view: 'scheduled' }} />, testFrame(), locale);
    fireEvent.click(await screen.findByRole('button', { name: new RegExp(locale === 'zh-CN' ? ZH_CN[template.title]! : template.title) }));
    expect((await screen.findByText(new RegExp(text))).textContent).not.toMatch(/github|hubspot|google_calendar|gmail\b/);
  });

  it.each([
    ['Retry', 'Retry', 'Release digest'],
    ['the way back', 'Automations', 'No scheduled tasks yet'],
  ])('an automation that could not be read offers %s, never a dead end', async (_name, button, shown) => {
    let down = true;
    fakeService({
      'GET /v1/automations': { tasks: [] },
      'GET /v1/automations/a1': () => (down ? networkDown() : { task: { id: 'a1', title: 'Release digest', schedule_raw: { cron: '0 9 * * 1' }, runs: [] } }),
      'POST /v1/automations/a1/seen': { ok: true },
    });
    renderView(<AutomationsView route={{ view: 'scheduled', automationId: 'a1' }} />);
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toMatch(/^Could not load automations\./);
    expect(alert.textContent).not.toMatch(/Failed to fetch/);
    down = false;
    fireEvent.click(screen.getByRole('button', { name: button }));
    expect(await screen.findByText(shown)).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each([
    ['created', () => ({ ok: true, id: 'a1' }), null],
    ['refused', () => reply(500, { error: 'scheduler busy' }), 'scheduler busy'],
  ])('a form left while it is being created and opened again waits for that answer instead of creating a second (%s)', async (_name, answer, failure) => {
    let answerNow: () => void = () => undefined;
    const calls = fakeService({
      'GET /v1/automations': { tasks: [] },
      'POST /v1/automations': () => new Promise((done) => { answerNow = () => done(answer()); }),
    });
    const first = renderView(<AutomationsView route={{ view: 'scheduled' }} />);
    fireEvent.click(await screen.findByRole('button', { name: '+ New automation' }));
    fireEvent.change(screen.getByLabelText('Title'), { target: { value: 'Standup' } });
    fireEvent.change(screen.getByLabelText('Instructions'), { target: { value: 'Summarize the calendar.' } });
    fireEvent.click(screen.getByRole('button', { name: 'Create automation' }));
    await vi.waitFor(() => expect(callsTo(calls, 'POST', '/v1/automations')).toHaveLength(1));
    first.unmount();

    renderView(<AutomationsView route={{ view: 'scheduled' }} />);
    const create = screen.getByRole('button', { name: 'Create automation' }) as HTMLButtonElement;
    expect(create.disabled).toBe(true);
    fireEvent.click(create);
    await act(async () => answerNow());
    if (failure) {
      expect(await screen.findByText(failure)).toBeTruthy();
      expect((screen.getByLabelText('Title') as HTMLInputElement).value).toBe('Standup');
      expect(create.disabled).toBe(false);
    } else {
      expect(await screen.findByRole('button', { name: '+ New automation' })).toBeTruthy();
    }
    expect(callsTo(calls, 'POST', '/v1/automations')).toHaveLength(1);
  });

  // The service made the automation but its answer was lost: Create again takes that one, with
  // what is typed then, the title too (looked for by the title the lost request sent).
  it.each([
    ['made by the lost request', [], true, 'Standup'],
    ['not made by the lost request', [], false, 'Standup'],
    ['of that title made on purpose before', [{ id: 'old', title: 'Standup', schedule_raw: { cron: '0 9 * * *' } }], false, 'Standup'],
    ['made by the lost request, retitled before the retry', [], true, 'Morning standup'],
    ['not made by the lost request, retitled before the retry', [], false, 'Morning standup'],
  ])('Create again after a lost answer, with an automation %s, makes exactly one', async (_name, before, made, title) => {
    const tasks: Record<string, unknown>[] = [...before];
    let lose = true;
    const calls = fakeService({
      'GET /v1/automations': () => ({ tasks }),
      'POST /v1/automations': (call: { body: unknown }) => {
        if (made || !lose) tasks.push({ id: `a${tasks.length + 1}`, ...(call.body as object) });
        if (!lose) return { ok: true };
        lose = false;
        return networkDown();
      },
      'PATCH /v1/automations/a1': (call: { body: unknown }) => {
        Object.assign(tasks.find((t) => t.id === 'a1')!, call.body as object);
        return { ok: true };
      },
    });
    renderView(<AutomationsView route={{ view: 'scheduled' }} />);
    await screen.findByText(before.length > 0 ? 'Standup' : 'No scheduled tasks yet');
    fireEvent.click(screen.getByRole('button', { name: '+ New automation' }));
    fireEvent.change(screen.getByLabelText('Title'), { target: { value: 'Standup' } });
    fireEvent.change(screen.getByLabelText('Instructions'), { target: { value: 'Summarize the calendar.' } });
    fireEvent.click(screen.getByRole('button', { name: 'Create automation' }));
    expect((await screen.findByText(/^Could not create the automation\./)).textContent).not.toMatch(/Failed to fetch/);
    // Changed meanwhile: the automation gets what is typed when Create is pressed again.
    fireEvent.change(screen.getByLabelText('Title'), { target: { value: title } });
    fireEvent.change(screen.getByLabelText('Instructions'), { target: { value: 'Summarize the calendar and open tasks.' } });
    fireEvent.click(screen.getByRole('button', { name: 'Create automation' }));
    await screen.findByRole('button', { name: '+ New automation' });
    const sent = { title, instructions: 'Summarize the calendar and open tasks.', cron: '0 9 * * *' };
    expect(callsTo(calls, 'POST', '/v1/automations')).toHaveLength(made ? 1 : 2);
    expect(made ? callsTo(calls, 'PATCH', '/v1/automations/a1')[0]?.body : callsTo(calls, 'POST', '/v1/automations')[1]?.body).toEqual(sent);
    expect(tasks.filter((t) => t.title === title)).toHaveLength(before.length + 1);
    expect(tasks).toHaveLength(before.length + 1);
  });

  // A list that could not be read again says nothing of what was there before a Create: an
  // automation made since must not be taken for the one a lost request made.
  it('Create after a lost answer never takes an automation made before it, when the list was not read again', async () => {
    const tasks: Record<string, unknown>[] = [];
    let reads = 0;
    let creates = 0;
    const calls = fakeService({
      'GET /v1/automations': () => (++reads === 2 ? networkDown() : { tasks }),
      'POST /v1/automations': (call: { body: unknown }) => {
        creates += 1;
        // The second creation's answer is lost before the service made it.
        if (creates === 2) return networkDown();
        tasks.push({ id: `a${tasks.length + 1}`, ...(call.body as object) });
        return { ok: true };
      },
      'PATCH /v1/automations/a1': { ok: true },
    });
    renderView(<AutomationsView route={{ view: 'scheduled' }} />);
    await screen.findByText('No scheduled tasks yet');
    for (const round of [1, 2]) {
      fireEvent.click(screen.getByRole('button', { name: '+ New automation' }));
      fireEvent.change(screen.getByLabelText('Title'), { target: { value: 'Standup' } });
      fireEvent.change(screen.getByLabelText('Instructions'), { target: { value: `Round ${round}.` } });
      fireEvent.click(screen.getByRole('button', { name: 'Create automation' }));
      if (round === 1) await screen.findByText('Could not load automations.');
    }
    await screen.findByText(/^Could not create the automation\./);
    fireEvent.click(screen.getByRole('button', { name: 'Create automation' }));
    await screen.findByRole('button', { name: '+ New automation' });
    expect(callsTo(calls, 'PATCH', '/v1/automations/a1')).toHaveLength(0);
    expect(tasks.map((t) => t.instructions)).toEqual(['Round 1.', 'Round 2.']);
  });

  it('Cancel after a lost Create reads the list again, so an automation the service made is listed', async () => {
    const tasks: Record<string, unknown>[] = [];
    fakeService({
      'GET /v1/automations': () => ({ tasks }),
      'POST /v1/automations': (call: { body: unknown }) => {
        tasks.push({ id: 'a1', ...(call.body as object) });
        return networkDown();
      },
    });
    renderView(<AutomationsView route={{ view: 'scheduled' }} />);
    await screen.findByText('No scheduled tasks yet');
    fireEvent.click(screen.getByRole('button', { name: '+ New automation' }));
    fireEvent.change(screen.getByLabelText('Title'), { target: { value: 'Standup' } });
    fireEvent.change(screen.getByLabelText('Instructions'), { target: { value: 'Summarize the calendar.' } });
    fireEvent.click(screen.getByRole('button', { name: 'Create automation' }));
    await screen.findByText(/^Could not create the automation\./);
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(await screen.findByText('Standup')).toBeTruthy();
  });

  it.each([
    ['lost after the service deleted it', true, null],
    ['lost before the service deleted it', false, /^Could not delete the automation\./],
  ])('a deletion %s ends as the service keeps the automation', async (_name, deletes, shown) => {
    let tasks = [{ id: 'a1', title: 'Release digest', schedule_raw: { cron: '0 9 * * 1' }, runs: [] }];
    fakeService({
      'GET /v1/automations': () => ({ tasks }),
      'GET /v1/automations/a1': () => (tasks.length > 0 ? { task: tasks[0] } : reply(404, { error: 'no such automation' })),
      'POST /v1/automations/a1/seen': { ok: true },
      'DELETE /v1/automations/a1': () => {
        if (deletes) tasks = [];
        return networkDown();
      },
    });
    renderView(<AutomationsView route={{ view: 'scheduled', automationId: 'a1' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Delete' }));
    fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Delete' }));
    if (shown) {
      expect((await screen.findByText(shown)).textContent).not.toMatch(/Failed to fetch/);
      expect(screen.getByRole('button', { name: 'Run now' })).toBeTruthy();
    } else {
      expect(await screen.findByText('No scheduled tasks yet')).toBeTruthy();
      expect(screen.queryByText(/Could not delete/)).toBeNull();
    }
  });

  // Runs read as Activity reads its events: the state in words, the start in the page's language.
  it.each<['en-US' | 'zh-CN', string, string, string, RegExp]>([
    ['en-US', 'finished', '2026-12-16T05:36:28.966Z', 'Finished', /^2026\D+12\D+16|^12\/16\/2026/],
    ['zh-CN', 'finished', '2026-12-16T05:36:28.966Z', '已完成', /^2026\/12\/16/],
    ['en-US', 'failed', '2026-12-16T05:36:28Z', 'Failed', /\d{2}:\d{2}:\d{2}/],
    ['en-US', '', 'yesterday', 'Running', /^Time unavailable$/],
    ['zh-CN', 'paused', 'yesterday', 'paused', /^时间不可用$/],
    // the service's other words for a run's end read as the same states
    ['en-US', 'ok', '2026-12-16T05:36:28Z', 'Finished', /\d{2}:\d{2}:\d{2}/],
    ['zh-CN', 'ok', '2026-12-16T05:36:28Z', '已完成', /\d{2}:\d{2}:\d{2}/],
    ['en-US', 'error', '2026-12-16T05:36:28Z', 'Failed', /\d{2}:\d{2}:\d{2}/],
  ])('%s: a run %j started %s reads as words', async (locale, status, started, word, time) => {
    const task = { id: 'a1', title: 'Release digest', instructions: 'x', schedule_raw: { cron: '0 9 * * 1' }, runs: [{ id: 'r1', session_id: 'auto-1', status, started_at: started }] };
    fakeService({ 'GET /v1/automations': { tasks: [task] }, 'GET /v1/automations/a1': () => ({ task }), 'POST /v1/automations/a1/seen': { ok: true } });
    renderView(<AutomationsView route={{ view: 'scheduled', automationId: 'a1' }} />, testFrame(), locale);
    const row = await vi.waitFor(() => {
      const found = document.querySelector<HTMLElement>('[data-run="r1"]');
      if (!found) throw new Error('the run is not listed yet');
      return found;
    });
    expect(row.querySelector('.vrow-title')!.textContent).toBe(word);
    const shown = row.querySelector('.vrow-sub')!.textContent ?? '';
    expect(shown).toMatch(time);
    expect(shown).not.toContain(started === 'yesterday' ? 'yesterday' : 'T05:36');
  });

  // Opened from the history, that run's empty conversation has the prompt waiting to be sent.
  it('a run whose answer was lost is listed once the service made it, and no conversation is opened until asked, then with its prompt', async () => {
    const task = { id: 'a1', title: 'Release digest', instructions: 'Compile the release notes.', schedule_raw: { cron: '0 9 * * 1' }, runs: [] as unknown[] };
    fakeService({
      'GET /v1/automations': { tasks: [task] },
      'GET /v1/automations/a1': () => ({ task }),
      'POST /v1/automations/a1/seen': { ok: true },
      'POST /v1/automations/a1/run': () => {
        task.runs.push({ id: 'r1', session_id: 'auto-1', status: 'running', started_at: '2026-12-15T09:00:00Z' });
        return networkDown();
      },
      'GET /v1/sessions/auto-1/messages': { messages: [] },
    });
    const frame = testFrame();
    renderView(<AutomationsView route={{ view: 'scheduled', automationId: 'a1' }} />, frame);
    expect(await screen.findByText('No runs yet.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Run now' }));
    expect((await screen.findByText(/^Could not start this automation\./)).textContent).not.toMatch(/Failed to fetch/);
    const open = await screen.findByRole('button', { name: "Open this run's conversation" });
    expect(frame.openSession).not.toHaveBeenCalled();
    await vi.waitFor(() => expect((open as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(open);
    await vi.waitFor(() => expect(frame.openSession).toHaveBeenCalledTimes(1));
    const [summary, start] = vi.mocked(frame.openSession).mock.calls[0]!;
    expect(summary.session_id).toBe('auto-1');
    expect(start).toMatchObject({ prompt: 'Compile the release notes.', automation: { id: 'a1' } });
  });

  // A lost answer that never reached the service cannot be told from one whose run is listed late:
  // Run now then asks first, and starts the run on the user's word.
  it.each([
    ['made the run', true],
    ['never reached the service', false],
  ])('Run now again after a lost answer that %s starts at most one run, and opens it', async (_name, made) => {
    const task = { id: 'a2', title: 'Evening digest', instructions: 'Summarize the day.', schedule_raw: { cron: '0 18 * * *' }, runs: [] as unknown[] };
    let lose = true;
    const calls = fakeService({
      'GET /v1/automations': { tasks: [task] },
      'GET /v1/automations/a2': () => ({ task }),
      'POST /v1/automations/a2/seen': { ok: true },
      'POST /v1/automations/a2/run': () => {
        if (lose && !made) { lose = false; return networkDown(); }
        const id = `r${task.runs.length + 1}`;
        task.runs.push({ id, session_id: `auto-${id}`, status: 'running', started_at: '2026-12-15T09:00:00Z' });
        if (lose) { lose = false; return networkDown(); }
        return { ok: true, run_id: id, task_session_id: `auto-${id}`, request_id: 'req-1', prompt: 'Summarize the day.', model: 'm', workspace: 'w', agent: 'cowork' };
      },
      'POST /v1/automations/a2/runs/r1/finalize': { ok: true },
      'GET /v1/sessions/auto-r1/messages': { messages: [] },
    });
    const frame = testFrame();
    renderView(<AutomationsView route={{ view: 'scheduled', automationId: 'a2' }} />, frame);
    expect(await screen.findByText('No runs yet.')).toBeTruthy();
    const run = screen.getByRole('button', { name: 'Run now' }) as HTMLButtonElement;
    fireEvent.click(run);
    await screen.findByText(/^Could not start this automation\./);
    await vi.waitFor(() => expect(run.disabled).toBe(false));
    fireEvent.click(run);
    if (!made) {
      await screen.findByText('The answer to the earlier run was lost, and the service may have started it. Check the runs before you start another.');
      expect(callsTo(calls, 'POST', '/v1/automations/a2/run')).toHaveLength(1);
      fireEvent.click(screen.getByRole('button', { name: 'Start another run' }));
    }
    await vi.waitFor(() => expect(frame.openSession).toHaveBeenCalledTimes(1));
    expect(task.runs).toHaveLength(1);
    expect(callsTo(calls, 'POST', '/v1/automations/a2/run')).toHaveLength(made ? 1 : 2);
    const [summary, start] = vi.mocked(frame.openSession).mock.calls[0]!;
    expect(summary.session_id).toBe('auto-r1');
    // The lost answer's request id is unknown: its prompt waits in the composer instead.
    expect(start).toMatchObject(made ? { prompt: 'Summarize the day.', automation: { id: 'a2' } } : { prompt: 'Summarize the day.', requestId: 'req-1' });
    if (made) expect(start?.requestId).toBeUndefined();
    // The run reported finished shows so: the list and the history are read again.
    const reads = callsTo(calls, 'GET', '/v1/automations/a2').length;
    act(() => start!.onTurnEnd!());
    await vi.waitFor(() => expect(callsTo(calls, 'POST', '/v1/automations/a2/runs/r1/finalize')).toHaveLength(1));
    await vi.waitFor(() => expect(callsTo(calls, 'GET', '/v1/automations/a2').length).toBeGreaterThan(reads));
  });

  it.each([
    ['started by the schedule after the lost answer', 'a4', false],
    ['already made but not yet shown when Run now was clicked', 'a5', true],
  ])('Run now again after a lost answer never takes a run %s for the lost one: it starts its own', async (_name, id, before) => {
    const task = { id, title: 'Weekly digest', instructions: 'Sum up the week.', schedule_raw: { cron: '0 9 * * 1' }, runs: [] as unknown[] };
    // The other run's conversation already holds its message: someone else is running it.
    const other = () => task.runs.push({ id: 's1', session_id: 'auto-s1', status: 'running', started_at: '2026-12-15T09:00:00Z' });
    let lose = true;
    const calls = fakeService({
      'GET /v1/automations': { tasks: [task] },
      [`GET /v1/automations/${id}`]: () => ({ task }),
      [`POST /v1/automations/${id}/seen`]: { ok: true },
      'GET /v1/sessions/auto-s1/messages': { messages: [{ role: 'user', text: 'Sum up the week.' }] },
      [`POST /v1/automations/${id}/run`]: () => {
        if (lose) { lose = false; return networkDown(); }
        task.runs.push({ id: 'r2', session_id: 'auto-r2', status: 'running', started_at: '2026-12-15T09:01:00Z' });
        return { ok: true, run_id: 'r2', task_session_id: 'auto-r2', request_id: 'req-2', prompt: 'Sum up the week.', model: 'm', workspace: 'w', agent: 'cowork' };
      },
    });
    const frame = testFrame();
    renderView(<AutomationsView route={{ view: 'scheduled', automationId: id }} />, frame);
    expect(await screen.findByText('No runs yet.')).toBeTruthy();
    const run = screen.getByRole('button', { name: 'Run now' }) as HTMLButtonElement;
    if (before) other();
    fireEvent.click(run);
    await screen.findByText(/^Could not start this automation\./);
    await vi.waitFor(() => expect(run.disabled).toBe(false));
    if (!before) other();
    fireEvent.click(run);
    // The lost one's run may only be listed late: asked first, the user starts another.
    fireEvent.click(await screen.findByRole('button', { name: 'Start another run' }));
    await vi.waitFor(() => expect(frame.openSession).toHaveBeenCalledTimes(1));
    expect(callsTo(calls, 'POST', `/v1/automations/${id}/run`)).toHaveLength(2);
    const [summary, start] = vi.mocked(frame.openSession).mock.calls[0]!;
    expect(summary.session_id).toBe('auto-r2');
    expect(start).toMatchObject({ prompt: 'Sum up the week.', requestId: 'req-2' });
  });

  // The service answered no (its answer says `ok` false): no run was made. The next Run now is a
  // run of its own, never the run the schedule started meanwhile taken for a lost one.
  it('Run now refused by the service is shown refused, and Run now again starts its own run', async () => {
    const task = { id: 'a6', title: 'Noon digest', instructions: 'Sum up the morning.', schedule_raw: { cron: '0 12 * * *' }, runs: [] as unknown[] };
    let refuse = true;
    const calls = fakeService({
      'GET /v1/automations': { tasks: [task] },
      'GET /v1/automations/a6': () => ({ task }),
      'POST /v1/automations/a6/seen': { ok: true },
      'GET /v1/sessions/auto-s1/messages': { messages: [] },
      'POST /v1/automations/a6/run': () => {
        if (refuse) { refuse = false; return { ok: false, error: 'No credits left for this run.' }; }
        task.runs.push({ id: 'r2', session_id: 'auto-r2', status: 'running', started_at: '2026-12-15T12:01:00Z' });
        return { ok: true, run_id: 'r2', task_session_id: 'auto-r2', request_id: 'req-2', prompt: 'Sum up the morning.', model: 'm', workspace: 'w', agent: 'cowork' };
      },
    });
    const frame = testFrame();
    renderView(<AutomationsView route={{ view: 'scheduled', automationId: 'a6' }} />, frame);
    expect(await screen.findByText('No runs yet.')).toBeTruthy();
    const run = screen.getByRole('button', { name: 'Run now' }) as HTMLButtonElement;
    fireEvent.click(run);
    expect(await screen.findByText(/No credits left for this run\./)).toBeTruthy();
    await vi.waitFor(() => expect(run.disabled).toBe(false));
    expect(frame.openSession).not.toHaveBeenCalled();
    // The schedule starts a run whose conversation has not begun yet.
    task.runs.push({ id: 's1', session_id: 'auto-s1', status: 'running', started_at: '2026-12-15T12:00:00Z' });
    fireEvent.click(run);
    await vi.waitFor(() => expect(frame.openSession).toHaveBeenCalledTimes(1));
    expect(callsTo(calls, 'POST', '/v1/automations/a6/run')).toHaveLength(2);
    const [summary, start] = vi.mocked(frame.openSession).mock.calls[0]!;
    expect(summary.session_id).toBe('auto-r2');
    expect(start).toMatchObject({ prompt: 'Sum up the morning.', requestId: 'req-2' });
  });

  // The sidebar changes the automation shown while the view stays: from the click on, the details
  // are the new one's, and what was under way or said for the last one stays with it.
  it('choosing another automation shows its details only: no failure, title, runs or busy buttons of the last one', async () => {
    const a = { id: 'sw-a', title: 'Morning brief', instructions: 'Brief me.', enabled: true, schedule_raw: { cron: '0 8 * * *' }, runs: [{ id: 'ra', session_id: 'auto-ra', status: 'ok', started_at: '2026-12-15T08:00:00Z' }] };
    const b = { id: 'sw-b', title: 'Evening wrap', instructions: 'Wrap up.', enabled: true, schedule_raw: { cron: '0 20 * * *' }, runs: [] as unknown[] };
    let showB: () => void = () => undefined;
    const calls = fakeService({
      'GET /v1/automations': { tasks: [a, b] },
      'GET /v1/automations/sw-a': () => ({ task: a }),
      'GET /v1/automations/sw-b': () => new Promise((done) => { showB = () => done({ task: b }); }),
      'POST /v1/automations/sw-a/seen': { ok: true },
      'POST /v1/automations/sw-b/seen': { ok: true },
      'PATCH /v1/automations/sw-a': { ok: false, error: 'Pausing is locked by your administrator.' },
      'POST /v1/automations/sw-a/run': () => new Promise(() => undefined),
      'POST /v1/automations/sw-b/run': { ok: true, run_id: 'rb', task_session_id: 'auto-rb', request_id: 'req-rb', prompt: 'Wrap up.', model: 'm', workspace: 'w', agent: 'cowork' },
    });
    let choose: (id: string) => void = () => undefined;
    function Routed() {
      const [id, setId] = useState('sw-a');
      choose = setId;
      return <AutomationsView route={{ view: 'scheduled', automationId: id }} />;
    }
    const frame = testFrame();
    renderView(<Routed />, frame);
    fireEvent.click(await screen.findByRole('button', { name: 'Pause' }));
    expect(await screen.findByText(/Pausing is locked by your administrator\./)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Run now' }));
    await vi.waitFor(() => expect(callsTo(calls, 'POST', '/v1/automations/sw-a/run')).toHaveLength(1));
    expect((screen.getByRole('button', { name: 'Running' }) as HTMLButtonElement).disabled).toBe(true);

    act(() => choose('sw-b'));
    // while B loads, nothing of A is shown or can be started
    expect(screen.queryByText('Morning brief')).toBeNull();
    expect(screen.queryByText(/Pausing is locked/)).toBeNull();
    expect(document.querySelector('[data-run="ra"]')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Run now' })).toBeNull();
    await act(async () => showB());
    expect(await screen.findByText('Evening wrap')).toBeTruthy();
    expect(screen.queryByText(/Pausing is locked/)).toBeNull();
    const runB = screen.getByRole('button', { name: 'Run now' }) as HTMLButtonElement;
    expect(runB.disabled).toBe(false);
    fireEvent.click(runB);
    await vi.waitFor(() => expect(frame.openSession).toHaveBeenCalledTimes(1));
    expect(vi.mocked(frame.openSession).mock.calls[0]![0].session_id).toBe('auto-rb');
    expect(callsTo(calls, 'POST', '/v1/automations/sw-a/run')).toHaveLength(1);
    expect(callsTo(calls, 'POST', '/v1/automations/sw-b/run')).toHaveLength(1);
  });

  // A refusal of A's Pause that comes while B is shown belongs to A: going back to A shows it,
  // so the user does not take A for paused.
  it('a Pause of one automation refused while another is shown is said when the first is shown again', async () => {
    const a = { id: 'pz-a', title: 'Noon headlines', instructions: 'Headlines.', enabled: true, schedule_raw: { cron: '0 12 * * *' }, runs: [] as unknown[] };
    const b = { id: 'pz-b', title: 'Night recap', instructions: 'Recap.', enabled: true, schedule_raw: { cron: '0 23 * * *' }, runs: [] as unknown[] };
    let refuse: () => void = () => undefined;
    fakeService({
      'GET /v1/automations': { tasks: [a, b] },
      'GET /v1/automations/pz-a': () => ({ task: a }),
      'GET /v1/automations/pz-b': () => ({ task: b }),
      'POST /v1/automations/pz-a/seen': { ok: true },
      'POST /v1/automations/pz-b/seen': { ok: true },
      'PATCH /v1/automations/pz-a': () => new Promise((done) => { refuse = () => done({ ok: false, error: 'Pausing is locked by your administrator.' }); }),
    });
    let choose: (id: string) => void = () => undefined;
    function Routed() {
      const [id, setId] = useState('pz-a');
      choose = setId;
      return <AutomationsView route={{ view: 'scheduled', automationId: id }} />;
    }
    renderView(<Routed />);
    fireEvent.click(await screen.findByRole('button', { name: 'Pause' }));
    act(() => choose('pz-b'));
    expect(await screen.findByText('Night recap')).toBeTruthy();
    await act(async () => refuse());
    act(() => choose('pz-a'));
    expect(await screen.findByText('Noon headlines')).toBeTruthy();
    expect(await screen.findByText(/Pausing is locked by your administrator\./)).toBeTruthy();
  });

  it('Run now pressed, the view left before the answer and opened again, then Run now again: one run, one conversation', async () => {
    const { task, calls, answerNow } = runAnsweredLate('a7', 'Late digest', 'Sum up the night.');
    const frame = testFrame();
    const first = renderView(<AutomationsView route={{ view: 'scheduled', automationId: 'a7' }} />, frame);
    fireEvent.click(await screen.findByRole('button', { name: 'Run now' }));
    await vi.waitFor(() => expect(callsTo(calls, 'POST', '/v1/automations/a7/run')).toHaveLength(1));
    first.unmount();

    renderView(<AutomationsView route={{ view: 'scheduled', automationId: 'a7' }} />, frame);
    // The run on its way keeps Run now waiting, whichever view pressed it.
    const waiting = await screen.findByRole('button', { name: 'Running' });
    expect((waiting as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(waiting);
    await act(async () => answerNow());
    expect((await screen.findByRole('button', { name: 'Run now' }) as HTMLButtonElement).disabled).toBe(false);
    await vi.waitFor(() => expect(frame.openSession).toHaveBeenCalledTimes(1));
    await act(async () => answerNow());
    expect(callsTo(calls, 'POST', '/v1/automations/a7/run')).toHaveLength(1);
    expect(task.runs).toHaveLength(1);
    expect(frame.openSession).toHaveBeenCalledTimes(1);
    expect(vi.mocked(frame.openSession).mock.calls[0]![1]).toMatchObject({ prompt: 'Sum up the night.', requestId: 'req-r1' });
  });

  it('a Run now the service never answers is given up after its time limit; Run now then opens the run it made instead of a second', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const task = { id: 'a8', title: 'Quiet digest', instructions: 'Sum up quietly.', schedule_raw: { cron: '0 7 * * *' }, runs: [] as unknown[] };
      const calls = fakeService({
        'GET /v1/automations': { tasks: [task] },
        'GET /v1/automations/a8': () => ({ task }),
        'POST /v1/automations/a8/seen': { ok: true },
        'POST /v1/automations/a8/run': () => {
          task.runs.push({ id: 'r1', session_id: 'auto-q1', status: 'running', started_at: '2026-12-15T07:00:00Z' });
          return new Promise(() => undefined);
        },
        'GET /v1/sessions/auto-q1/messages': { messages: [] },
      });
      const frame = testFrame();
      renderView(<AutomationsView route={{ view: 'scheduled', automationId: 'a8' }} />, frame);
      const run = (await screen.findByRole('button', { name: 'Run now' })) as HTMLButtonElement;
      fireEvent.click(run);
      await vi.waitFor(() => expect(callsTo(calls, 'POST', '/v1/automations/a8/run')).toHaveLength(1));
      await act(async () => { await vi.advanceTimersByTimeAsync(KEPT_TIME_LIMIT_MS + 1000); });
      expect((await screen.findByText(/^Could not start this automation\./)).textContent).toContain('The request timed out.');
      await vi.waitFor(() => expect(run.disabled).toBe(false));
      fireEvent.click(run);
      await vi.waitFor(() => expect(frame.openSession).toHaveBeenCalledTimes(1));
      expect(vi.mocked(frame.openSession).mock.calls[0]![0].session_id).toBe('auto-q1');
      expect(callsTo(calls, 'POST', '/v1/automations/a8/run')).toHaveLength(1);
    } finally {
      vi.useRealTimers();
    }
  });

  // Given up while the service is still starting the first run (not listed yet): Run now asks
  // before starting another; the user checks the runs (the first one now listed opens) or starts another.
  it.each([
    { choice: 'Start another run', posts: 2, runs: 1, locale: 'en-US' },
    { choice: 'Check the runs', posts: 1, runs: 1, locale: 'en-US' },
    { choice: 'Start another run', posts: 2, runs: 1, locale: 'zh-CN' },
    { choice: 'Check the runs', posts: 1, runs: 1, locale: 'zh-CN' },
  ] as const)('a Run now given up, pressed again while the first run is still being started, asks first ($locale); then "$choice"', async ({ choice, posts, runs, locale }) => {
    const say = (text: string) => (locale === 'en-US' ? text : ZH_CN[text]!);
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const task = { id: 'a9', title: 'Slow digest', instructions: 'Sum up slowly.', schedule_raw: { cron: '0 6 * * *' }, runs: [] as unknown[] };
      let startFirst: () => void = () => undefined;
      const calls = fakeService({
        'GET /v1/automations': { tasks: [task] },
        'GET /v1/automations/a9': () => ({ task }),
        'POST /v1/automations/a9/seen': { ok: true },
        'POST /v1/automations/a9/run': () => {
          const id = `r${callsTo(calls, 'POST', '/v1/automations/a9/run').length}`;
          const make = () => task.runs.push({ id, session_id: `auto-${id}`, status: 'running', started_at: '2026-12-15T06:00:00Z' });
          if (id === 'r1') {
            startFirst = make;
            return new Promise(() => undefined);
          }
          make();
          return { ok: true, run_id: id, task_session_id: `auto-${id}`, request_id: `req-${id}`, prompt: 'Sum up slowly.', model: 'm', workspace: 'w', agent: 'cowork' };
        },
        'GET /v1/sessions/auto-r1/messages': { messages: [] },
      });
      const frame = testFrame();
      renderView(<AutomationsView route={{ view: 'scheduled', automationId: 'a9' }} />, frame, locale);
      const run = (await screen.findByRole('button', { name: say('Run now') })) as HTMLButtonElement;
      fireEvent.click(run);
      await vi.waitFor(() => expect(callsTo(calls, 'POST', '/v1/automations/a9/run')).toHaveLength(1));
      await act(async () => { await vi.advanceTimersByTimeAsync(KEPT_TIME_LIMIT_MS + 1000); });
      await screen.findByText((text) => text.startsWith(say('Could not start this automation.')));
      await vi.waitFor(() => expect(run.disabled).toBe(false));
      fireEvent.click(run);
      await screen.findByText(say('The service did not answer in time and may still start the earlier run. Check the runs before you start another.'));
      expect(callsTo(calls, 'POST', '/v1/automations/a9/run')).toHaveLength(1);
      // Checking, the user finds the first run the service got round to meanwhile.
      if (choice === 'Check the runs') startFirst();
      fireEvent.click(screen.getByRole('button', { name: say(choice) }));
      if (choice === 'Check the runs') {
        await screen.findByRole('button', { name: say("Open this run's conversation") });
        fireEvent.click(run);
        await vi.waitFor(() => expect(frame.openSession).toHaveBeenCalledTimes(1));
        expect(vi.mocked(frame.openSession).mock.calls[0]![0].session_id).toBe('auto-r1');
      } else await vi.waitFor(() => expect(callsTo(calls, 'POST', '/v1/automations/a9/run')).toHaveLength(posts));
      await act(async () => { await vi.advanceTimersByTimeAsync(100); });
      expect(callsTo(calls, 'POST', '/v1/automations/a9/run')).toHaveLength(posts);
      expect(task.runs).toHaveLength(runs);
    } finally {
      vi.useRealTimers();
    }
  });

  // An automation with the frame's own session list, as the page has it: its run's conversation is
  // listed in the execution state the test sets; `lost`: the run's answer is lost after it is made.
  function automationWithListedRun(id: string, title: string, session: string, lost: boolean) {
    const task = { id, title, instructions: 'Sum up.', schedule_raw: { cron: '0 22 * * *' }, runs: [] as Record<string, unknown>[] };
    const listed = { state: 'running' };
    const calls = fakeService({
      'GET /v1/automations': { tasks: [task] },
      [`GET /v1/automations/${id}`]: () => ({ task }),
      [`POST /v1/automations/${id}/seen`]: { ok: true },
      [`POST /v1/automations/${id}/run`]: () => {
        task.runs.push({ id: 'r1', session_id: session, status: 'running', started_at: '2026-12-15T22:00:00Z' });
        return lost ? networkDown() : { ok: true, run_id: 'r1', task_session_id: session, request_id: 'req-9', prompt: 'Sum up.', model: 'm', workspace: 'w', agent: 'cowork' };
      },
      [`GET /v1/sessions/${session}/messages`]: { messages: [] },
      [`POST /v1/automations/${id}/runs/r1/finalize`]: () => {
        task.runs[0]!.status = 'finished';
        return { ok: true };
      },
      'GET /v1/sessions': () => ({ sessions: [{ session_id: session, title, execution: { state: listed.state } }] }),
    });
    const openSession = vi.fn();
    function WithSessions() {
      const sessions = useSessionList('a');
      return (
        <FrameContext.Provider value={testFrame({ openSession, sessions })}>
          <AutomationsView route={{ view: 'scheduled', automationId: id }} />
        </FrameContext.Provider>
      );
    }
    renderView(<WithSessions />);
    // The run's turn ends unseen; the automation opened again reads the session list and reports it.
    const endUnseen = async () => {
      listed.state = 'completed';
      fireEvent.click(screen.getByRole('button', { name: 'Automations' }));
      fireEvent.click(await screen.findByRole('button', { name: new RegExp(title) }));
      await vi.waitFor(() => expect(callsTo(calls, 'POST', `/v1/automations/${id}/runs/r1/finalize`)).toHaveLength(1));
    };
    return { openSession, endUnseen };
  }

  it('a run whose conversation was left before its turn ended is reported finished once the session list shows it at rest', async () => {
    const { openSession, endUnseen } = automationWithListedRun('a3', 'Night digest', 'auto-r1', false);
    fireEvent.click(await screen.findByRole('button', { name: 'Run now' }));
    await vi.waitFor(() => expect(openSession).toHaveBeenCalledTimes(1));
    // The conversation opened, took the run's message, and was left before its turn ended.
    const start = openSession.mock.calls[0]![1] as ConversationStart;
    awaitTurnEnd('auto-r1', start.onTurnEnd!, start.requestId);
    followTurnEnds('auto-r1', { type: 'input_ack', data: { request_id: 'req-9' } });

    await endUnseen();
    await vi.waitFor(() => expect(document.querySelector('[data-run="r1"]')?.getAttribute('data-run-status')).toBe('finished'));
  });

  it('the run a lost answer made, sent from the composer and left before its turn ended, is reported finished once the session list shows it at rest', async () => {
    const { openSession, endUnseen } = automationWithListedRun('a6', 'Noon digest', 'auto-n1', true);
    const run = (await screen.findByRole('button', { name: 'Run now' })) as HTMLButtonElement;
    fireEvent.click(run);
    await screen.findByText(/^Could not start this automation\./);
    await vi.waitFor(() => expect(run.disabled).toBe(false));
    fireEvent.click(run);
    await vi.waitFor(() => expect(openSession).toHaveBeenCalledTimes(1));
    // The conversation opened with the prompt in the composer; the user sent it (under the page's
    // own request id) and left before the turn ended.
    const start = openSession.mock.calls[0]![1] as ConversationStart;
    expect(start.requestId).toBeUndefined();
    awaitTurnEnd('auto-n1', start.onTurnEnd!, start.requestId);
    followTurnEnds('auto-n1', { type: 'input_ack', data: { request_id: 'typed-1' } });

    await endUnseen();
  });

  it('the answer of a save sent before leaving neither waits on nor forgets another form typed since', async () => {
    let answerNow: () => void = () => undefined;
    fakeService({
      'GET /v1/automations': { tasks: [] },
      'GET /v1/automations/a1': { task: { id: 'a1', title: 'Release digest', instructions: 'Merged pulls.', schedule_raw: { cron: '0 9 * * 1' }, runs: [] } },
      'POST /v1/automations/a1/seen': { ok: true },
      'PATCH /v1/automations/a1': () => new Promise((done) => { answerNow = () => done({ ok: true }); }),
    });
    const first = renderView(<AutomationsView route={{ view: 'scheduled', automationId: 'a1' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Edit' }));
    // Saved as it opened, then left before the answer.
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    first.unmount();
    const second = renderView(<AutomationsView route={{ view: 'scheduled' }} />);
    fireEvent.click(await screen.findByRole('button', { name: '+ New automation' }));
    fireEvent.change(screen.getByLabelText('Title'), { target: { value: 'Payroll summary' } });
    second.unmount();

    renderView(<AutomationsView route={{ view: 'scheduled' }} />);
    const create = screen.getByRole('button', { name: 'Create automation' }) as HTMLButtonElement;
    fireEvent.change(screen.getByLabelText('Instructions'), { target: { value: 'Sum the week.' } });
    expect(create.disabled).toBe(false);
    await act(async () => answerNow());
    expect(screen.getByDisplayValue('Payroll summary')).toBeTruthy();
    cleanup();
    renderView(<AutomationsView route={{ view: 'scheduled' }} />);
    expect(screen.getByDisplayValue('Payroll summary')).toBeTruthy();
  });

  it('a form left unsaved is not shown to another account', async () => {
    service();
    const first = renderView(<AutomationsView route={{ view: 'scheduled' }} />, testFrame({ account: 'a' }));
    fireEvent.click(await screen.findByRole('button', { name: '+ New automation' }));
    fireEvent.change(screen.getByLabelText('Title'), { target: { value: 'Payroll summary' } });
    first.unmount();
    const other = renderView(<AutomationsView route={{ view: 'scheduled' }} />, testFrame({ account: 'b' }));
    expect(await screen.findByRole('button', { name: '+ New automation' })).toBeTruthy();
    expect(screen.queryByDisplayValue('Payroll summary')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: '+ New automation' }));
    other.unmount();
    renderView(<AutomationsView route={{ view: 'scheduled' }} />, testFrame({ account: 'a' }));
    expect(screen.getByDisplayValue('Payroll summary')).toBeTruthy();
  });

  it.each([
    ['cancelled', 'Cancel'],
    ['left untouched', null],
  ])('a form %s is not opened again', async (_name, button) => {
    service();
    renderView(<AutomationsView route={{ view: 'scheduled' }} />);
    fireEvent.click(await screen.findByRole('button', { name: '+ New automation' }));
    if (button) {
      fireEvent.change(screen.getByLabelText('Title'), { target: { value: 'Standup' } });
      fireEvent.click(screen.getByRole('button', { name: button }));
    }
    cleanup();
    renderView(<AutomationsView route={{ view: 'scheduled' }} />);
    expect(await screen.findByRole('button', { name: '+ New automation' })).toBeTruthy();
    expect(screen.queryByLabelText('Title')).toBeNull();
  });

  it.each([
    ['morning-news', '', 'Collect the headlines about our region.'],
    ['github-digest', '#eng', 'List merged pull requests only.\nPost to Slack channel #eng.'],
    ['morning-brief', '', 'Only my meetings, please.'],
  ])('a template automation (%s) posts the instructions as the user edited them', async (key, channel, expected) => {
    const calls = service();
    renderView(<AutomationsView route={{ view: 'scheduled' }} />);
    const template = TEMPLATES.find((t) => t.key === key)!;
    fireEvent.click(await screen.findByRole('button', { name: new RegExp(template.title) }));
    const edited = expected.split('\nPost to')[0];
    fireEvent.change(screen.getByLabelText('Instructions'), { target: { value: edited } });
    if (channel) fireEvent.change(screen.getByPlaceholderText('#channel'), { target: { value: channel } });
    const create = screen.getByRole('button', { name: 'Create automation' });
    await vi.waitFor(() => expect((create as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(create);
    await vi.waitFor(() => expect(callsTo(calls, 'POST', '/v1/automations')).toHaveLength(1));
    expect(callsTo(calls, 'POST', '/v1/automations')[0]!.body).toMatchObject({ title: template.title, instructions: expected });
  });

  // The service's words reach the screen only scrubbed and, in Chinese, only when they can be
  // read there; the view's own sentence stands in for them otherwise.
  it.each([
    ['en-US', 'worker at [redacted URL] failed; [redacted]'],
    ['zh-CN', ZH_CN['Could not create the automation.']!],
  ] as const)('a refused create in %s shows no address and no credential', async (locale, shown) => {
    fakeService({
      'GET /v1/automations': { tasks: [] },
      'GET /v1/connectors': connected([]),
      'POST /v1/automations': reply(500, { error: 'worker at http://10.0.0.1:9000/run?x=1 failed; password=hunter2' }),
    });
    renderView(<AutomationsView route={{ view: 'scheduled' }} />, undefined, locale);
    fireEvent.click(await screen.findByRole('button', { name: locale === 'en-US' ? '+ New automation' : ZH_CN['+ New automation']! }));
    fireEvent.change(screen.getByLabelText(locale === 'en-US' ? 'Title' : ZH_CN.Title!), { target: { value: 'Standup' } });
    fireEvent.change(screen.getByLabelText(locale === 'en-US' ? 'Instructions' : ZH_CN.Instructions!), { target: { value: 'Summarize.' } });
    fireEvent.click(screen.getByRole('button', { name: locale === 'en-US' ? 'Create automation' : ZH_CN['Create automation']! }));
    const alert = await screen.findByText(shown);
    expect(alert.textContent).not.toMatch(/10\.0\.0\.1|hunter2/);
  });

  it('keeps "Create automation" disabled while the title or the instructions are blank', async () => {
    service();
    renderView(<AutomationsView route={{ view: 'scheduled' }} />);
    fireEvent.click(await screen.findByRole('button', { name: '+ New automation' }));
    const create = screen.getByRole('button', { name: 'Create automation' }) as HTMLButtonElement;
    fireEvent.change(screen.getByLabelText('Title'), { target: { value: 'Standup' } });
    expect(create.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('Instructions'), { target: { value: '   ' } });
    expect(create.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('Instructions'), { target: { value: 'Summarize.' } });
    expect(create.disabled).toBe(false);
  });

  it('shows every template and its instructions in Chinese', async () => {
    service();
    renderView(<AutomationsView route={{ view: 'scheduled' }} />, undefined, 'zh-CN');
    for (const template of TEMPLATES) {
      expect(ZH_CN[template.instructions], template.key).toBeTruthy();
      expect(await screen.findByText(ZH_CN[template.instructions]!)).toBeTruthy();
    }
  });

  it('connections that could not be read are a failure with a retry, never "Connect … to continue"', async () => {
    let fail = true;
    fakeService({
      'GET /v1/automations': { tasks: [] },
      'GET /v1/connectors': () => (fail ? reply(502, { error: 'connector registry offline' }) : connected(['github', 'slack'])),
    });
    renderView(<AutomationsView route={{ view: 'scheduled' }} />);
    const template = TEMPLATES.find((t) => t.key === 'github-digest')!;
    fireEvent.click(await screen.findByRole('button', { name: new RegExp(template.title) }));
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toMatch(/^Could not check the connections this template needs\./);
    expect(screen.queryByText(/to continue/)).toBeNull();
    expect((screen.getByRole('button', { name: 'Create automation' }) as HTMLButtonElement).disabled).toBe(true);
    fail = false;
    fireEvent.click(within(alert).getByRole('button', { name: 'Retry' }));
    await screen.findByText('Pick a channel to post to first');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('a new automation shows the zone the service schedules in, not the device zone', async () => {
    // This machine's zone is not the service's (the test runs in UTC).
    service();
    renderView(<AutomationsView route={{ view: 'scheduled' }} />);
    fireEvent.click(await screen.findByRole('button', { name: '+ New automation' }));
    expect(await screen.findByText('Schedule time zone: Asia/Shanghai')).toBeTruthy();
  });

  it.each<[string, (view: ReturnType<typeof renderView>) => void]>([
    ['Retry', () => fireEvent.click(screen.getByRole('button', { name: 'Retry' }))],
    ['the service back after a restart', (view) => act(() => view.events.emit('kelvanto:account-changed', 'policy'))],
  ])('a list that could not be read is read again on %s', async (_name, again) => {
    let down = true;
    fakeService({
      'GET /v1/automations': () => (down ? networkDown() : { tasks: [{ id: 'a1', title: 'Morning digest', schedule: 'daily', enabled: true }] }),
      'GET /v1/connectors': connected([]),
    });
    const view = renderView(<AutomationsView route={{ view: 'scheduled' }} />);
    expect(await screen.findByText('Could not load automations.')).toBeTruthy();
    down = false;
    again(view);
    expect(await screen.findByText('Morning digest')).toBeTruthy();
    expect(screen.queryByText('Could not load automations.')).toBeNull();
  });
});

describe('Run now across a reload', () => {
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  // Another window of this computer: the page's modules loaded afresh (its own requests on their
  // way, in memory), sharing only the local store with the others. A reload is one too.
  async function anotherWindow(automationId: string) {
    vi.resetModules();
    const [kit, view] = await Promise.all([import('../viewTestKit'), import('./AutomationsView')]);
    const shown = kit.renderView(<view.AutomationsView route={{ view: 'scheduled', automationId }} />, testFrame());
    return { ...within(shown.container), unmount: shown.unmount, frame: shown.frame };
  }

  // Window A presses Run now on the automation `automationId` and, once it is asked for (`posts`
  // counts the asks), shows another view while its page stays; window B presses Run now and then
  // "Start another run". A's view can be shown again (`showA`).
  async function runThenAnotherWindowStarts(automationId: string, posts: () => number) {
    vi.resetModules();
    const [kit, view] = await Promise.all([import('../viewTestKit'), import('./AutomationsView')]);
    const frameA = testFrame();
    const showA = () => {
      const shown = kit.renderView(<view.AutomationsView route={{ view: 'scheduled', automationId }} />, frameA);
      return { ...within(shown.container), unmount: shown.unmount };
    };
    const a = showA();
    fireEvent.click(await a.findByRole('button', { name: 'Run now' }));
    await vi.waitFor(() => expect(posts()).toBe(1));
    a.unmount();
    const b = await anotherWindow(automationId);
    fireEvent.click(await b.findByRole('button', { name: 'Run now' }));
    fireEvent.click(await b.findByRole('button', { name: 'Start another run' }));
    return { frameA, showA, b };
  }

  // An automation whose first Run now the service takes but starts only later, after that page is
  // gone; later ones it starts and answers at once. The runs answered have their first message
  // (the composer sent it), so none is taken for the first one's. Answers how many were asked for.
  function firstRunStartedLate(id: string): () => number {
    const task = { id, title: `Recap ${id}`, instructions: 'Sum up the day.', schedule_raw: { cron: '0 21 * * *' }, runs: [] as unknown[] };
    const runs = ['r2', 'r3', 'r4'];
    const calls = fakeService({
      'GET /v1/automations': { tasks: [task] },
      [`GET /v1/automations/${id}`]: () => ({ task }),
      [`POST /v1/automations/${id}/seen`]: { ok: true },
      [`POST /v1/automations/${id}/run`]: () => {
        const run = `r${callsTo(calls, 'POST', `/v1/automations/${id}/run`).length}`;
        if (run === 'r1') return new Promise(() => undefined);
        task.runs.push({ id: run, session_id: `auto-${run}`, status: 'running', started_at: '2026-12-15T21:00:00Z' });
        return { ok: true, run_id: run, task_session_id: `auto-${run}`, request_id: `req-${run}`, prompt: 'Sum up the day.', model: 'm', workspace: 'w', agent: 'cowork' };
      },
      ...Object.fromEntries(runs.map((run) => [`GET /v1/sessions/auto-${run}/messages`, { messages: [{ role: 'user', text: 'Sum up the day.' }] }])),
    });
    return () => callsTo(calls, 'POST', `/v1/automations/${id}/run`).length;
  }

  // Window A's Run now is on its way; window B, asked first, starts another run and is answered;
  // then A is reloaded before its own answer, which the service may still act on. B's answer says
  // nothing of A's run: A's next Run now asks first. (B's answer once let A's mark go with its own,
  // and A's reloaded page started a third run without a word.)
  it('a Run now on its way in one window, another run started in a second, then the first reloaded before its answer: Run now there asks first', async () => {
    const posts = firstRunStartedLate('a12');
    const mayStillStart = 'The service did not answer in time and may still start the earlier run. Check the runs before you start another.';
    const a = await anotherWindow('a12');
    fireEvent.click(await a.findByRole('button', { name: 'Run now' }));
    await vi.waitFor(() => expect(posts()).toBe(1));

    const b = await anotherWindow('a12');
    fireEvent.click(await b.findByRole('button', { name: 'Run now' }));
    await b.findByText(mayStillStart);
    fireEvent.click(b.getByRole('button', { name: 'Start another run' }));
    await vi.waitFor(() => expect(posts()).toBe(2));
    await b.findByRole('button', { name: 'Run now' });

    // A, still waiting for its run, reloads.
    expect(a.getByRole('button', { name: 'Running' })).toBeTruthy();
    window.dispatchEvent(new Event('pagehide'));
    a.unmount();
    const reloaded = await anotherWindow('a12');
    const run = (await reloaded.findByRole('button', { name: 'Run now' })) as HTMLButtonElement;
    await vi.waitFor(() => expect(run.disabled).toBe(false));
    fireEvent.click(run);
    await reloaded.findByText(mayStillStart);
    expect(posts()).toBe(2);
    // Told, the user may start another: A's run then holds nothing back any more.
    fireEvent.click(reloaded.getByRole('button', { name: 'Start another run' }));
    await vi.waitFor(() => expect(posts()).toBe(3));
    await vi.waitFor(() => expect(run.disabled).toBe(false));
    fireEvent.click(run);
    await vi.waitFor(() => expect(posts()).toBe(4));
    expect(reloaded.queryByText(mayStillStart)).toBeNull();
  });

  // The same, but A's page shows another view while it waits, long enough for a sign kept fresh only
  // by a shown Automations view to go stale: B's word must still leave A's mark, and A, reloaded
  // before its answer, asks first.
  it('a Run now on its way in a window that shows another view, another run started in a second, then the first reloaded: Run now there asks first', async () => {
    const posts = firstRunStartedLate('a31');
    const mayStillStart = 'The service did not answer in time and may still start the earlier run. Check the runs before you start another.';
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const a = await anotherWindow('a31');
      fireEvent.click(await a.findByRole('button', { name: 'Run now' }));
      await vi.waitFor(() => expect(posts()).toBe(1));
      // A leaves Automations; its page and its request live on.
      a.unmount();
      await act(async () => { await vi.advanceTimersByTimeAsync(20_000); });

      const b = await anotherWindow('a31');
      fireEvent.click(await b.findByRole('button', { name: 'Run now' }));
      fireEvent.click(await b.findByRole('button', { name: 'Start another run' }));
      await vi.waitFor(() => expect(posts()).toBe(2));
      await b.findByRole('button', { name: 'Run now' });
      b.unmount();

      window.dispatchEvent(new Event('pagehide'));
      const reloaded = await anotherWindow('a31');
      const run = (await reloaded.findByRole('button', { name: 'Run now' })) as HTMLButtonElement;
      await vi.waitFor(() => expect(run.disabled).toBe(false));
      fireEvent.click(run);
      await reloaded.findByText(mayStillStart);
      expect(posts()).toBe(2);
    } finally {
      vi.useRealTimers();
    }
  });

  // The page went before its Run now was answered: reloaded (pagehide), or its program killed and
  // started again (no pagehide; another start of the program); or its web process ended and the
  // program loaded the page again (no pagehide; the same start), or a page outside the desktop,
  // which names no start, ended so (as "Start another run" settled it before starts were named);
  // or its window, left open on another view, gave it up after its time limit, so that it too can
  // no longer be answered. The next page asks first; told, the user starts another, and that
  // earlier run holds nothing back after: the next Run now starts at once, not with the same
  // question for ever.
  it.each([
    { went: 'whose page was reloaded', how: 'reload', id: 'a13' },
    { went: 'whose page was killed and started again', how: 'kill', id: 'a14' },
    { went: 'whose web process ended and was loaded again', how: 'crash', id: 'a24' },
    // Nothing of the ended page ran after it: the store is as it left it, its marks' sign fresh.
    { went: 'whose web process ended, the store as it left it, and was loaded again', how: 'crash as left', id: 'a28' },
    { went: 'whose page ended without unloading, outside the desktop (no start named)', how: 'crash outside', id: 'a25' },
    { went: 'given up in another window still open', how: 'give up', id: 'a22' },
    // Outside the desktop the shared mark alone tells that the window still open gave up.
    { went: 'given up in another window still open, outside the desktop (no start named)', how: 'give up outside', id: 'a26' },
  ] as const)('Run now $went before its answer asks once, then lets the user start runs', async ({ how, id }) => {
    const posts = firstRunStartedLate(id);
    const givesUp = how === 'give up' || how === 'give up outside';
    if (how !== 'crash outside' && how !== 'give up outside') window.__KELVANTO_START_ID__ = 'start-1';
    if (givesUp || how === 'crash outside') vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const first = await anotherWindow(id);
      fireEvent.click(await first.findByRole('button', { name: 'Run now' }));
      await vi.waitFor(() => expect(posts()).toBe(1));
      if (givesUp) {
        await act(async () => { await vi.advanceTimersByTimeAsync(KEPT_TIME_LIMIT_MS + 1000); });
        await first.findByText(/^Could not start this automation\./);
      } else {
        if (how === 'kill') window.__KELVANTO_START_ID__ = 'start-2';
        else if (how === 'reload') window.dispatchEvent(new Event('pagehide'));
        const left = Object.entries(localStorage);
        first.unmount();
        if (how === 'crash as left') {
          localStorage.clear();
          for (const [key, value] of left) localStorage.setItem(key, value);
        }
        // Outside the desktop only the sign of its marks, no longer kept fresh, tells that the page
        // ended: its timers end with it, and the sign goes stale.
        if (how === 'crash outside') {
          vi.clearAllTimers();
          await act(async () => { await vi.advanceTimersByTimeAsync(16_000); });
        }
      }
      const next = await anotherWindow(id);
      const run = (await next.findByRole('button', { name: 'Run now' })) as HTMLButtonElement;
      fireEvent.click(run);
      fireEvent.click(await next.findByRole('button', { name: 'Start another run' }));
      await vi.waitFor(() => expect(posts()).toBe(2));
      await vi.waitFor(() => expect(run.disabled).toBe(false));
      fireEvent.click(run);
      await vi.waitFor(() => expect(posts()).toBe(3));
      expect(next.queryByRole('button', { name: 'Start another run' })).toBeNull();
    } finally {
      delete window.__KELVANTO_START_ID__;
      vi.useRealTimers();
    }
  });

  // A reload while Run now is on its way ends the page's wait, not the service's work: the first
  // run may still start. Today the reloaded page's Run now starts a second run at once, without a
  // word, and the user later finds two runs of the automation (each one a paid agent run).
  it('Run now pressed, the page reloaded before the answer, then Run now again: asks first, and starts no second run', async () => {
    const task = { id: 'a11', title: 'Slow recap', instructions: 'Sum up the day.', schedule_raw: { cron: '0 20 * * *' }, runs: [] as unknown[] };
    const calls = fakeService({
      'GET /v1/automations': { tasks: [task] },
      'GET /v1/automations/a11': () => ({ task }),
      'POST /v1/automations/a11/seen': { ok: true },
      // The service takes the run and starts it only later: nothing is listed yet.
      'POST /v1/automations/a11/run': () => new Promise(() => undefined),
    });
    const frame = testFrame();
    const first = renderView(<AutomationsView route={{ view: 'scheduled', automationId: 'a11' }} />, frame);
    fireEvent.click(await screen.findByRole('button', { name: 'Run now' }));
    await vi.waitFor(() => expect(callsTo(calls, 'POST', '/v1/automations/a11/run')).toHaveLength(1));
    first.unmount();
    startPageAfresh();

    renderView(<AutomationsView route={{ view: 'scheduled', automationId: 'a11' }} />, frame);
    const run = (await screen.findByRole('button', { name: 'Run now' })) as HTMLButtonElement;
    await vi.waitFor(() => expect(run.disabled).toBe(false));
    fireEvent.click(run);
    await screen.findByText('The service did not answer in time and may still start the earlier run. Check the runs before you start another.');
    expect(callsTo(calls, 'POST', '/v1/automations/a11/run')).toHaveLength(1);
  });

  // Window A's Run now is on its way while A shows another view (the page still open, waiting for
  // the answer). Window B asks first, and its user starts another run. A's answer is then lost after
  // the service made A's run, which it lists only later. Back on the automation in A, Run now must
  // ask first, as after any lost answer: B's word was about B's run, and A's run may have been made.
  it('a Run now whose window showed another view when a second window started another run, its answer then lost: Run now there asks first', async () => {
    const task = { id: 'a29', title: 'Away recap', instructions: 'Sum up the night.', schedule_raw: { cron: '0 23 * * *' }, runs: [] as unknown[] };
    const made: unknown[] = [];
    let loseFirst = () => undefined as void;
    const calls = fakeService({
      'GET /v1/automations': () => ({ tasks: [task] }),
      'GET /v1/automations/a29': () => ({ task }),
      'POST /v1/automations/a29/seen': { ok: true },
      'POST /v1/automations/a29/run': () => {
        const id = `r${callsTo(calls, 'POST', '/v1/automations/a29/run').length}`;
        const run = { id, session_id: `auto-${id}`, status: 'running', started_at: '2026-12-15T23:00:00Z' };
        // The first is made, listed only later, and its answer lost once the test says so.
        if (id === 'r1') {
          made.push(run);
          return new Promise((resolve) => { loseFirst = () => resolve(networkDown()); });
        }
        task.runs.push(run);
        return { ok: true, run_id: id, task_session_id: `auto-${id}`, request_id: `req-${id}`, prompt: 'Sum up the night.', model: 'm', workspace: 'w', agent: 'cowork' };
      },
      'GET /v1/sessions/auto-r1/messages': { messages: [] },
      ...Object.fromEntries(['r2', 'r3'].map((run) => [`GET /v1/sessions/auto-${run}/messages`, { messages: [{ role: 'user', text: 'Sum up the night.' }] }])),
    });
    const posts = () => callsTo(calls, 'POST', '/v1/automations/a29/run').length;
    const { frameA, showA } = await runThenAnotherWindowStarts('a29', posts);
    await vi.waitFor(() => expect(posts()).toBe(2));

    await act(async () => {
      loseFirst();
      await new Promise((r) => setTimeout(r, 50));
    });
    const back = showA();
    const run = (await back.findByRole('button', { name: 'Run now' })) as HTMLButtonElement;
    await vi.waitFor(() => expect(run.disabled).toBe(false));
    fireEvent.click(run);
    // Asked first, or (the fault) another run started or B's run taken for A's.
    await vi.waitFor(() => expect(posts() > 2 || vi.mocked(frameA.openSession).mock.calls.length > 0 || back.queryByRole('button', { name: 'Start another run' }) !== null).toBe(true));
    expect(posts()).toBe(2);
    expect(frameA.openSession).not.toHaveBeenCalled();
  });

  // The same, but the second window's run is answered and opened before the first one's answer is
  // lost: that user's word let the first mark go, and the lost answer must leave its mark again.
  it('a Run now whose answer is lost after a second window started another run and was answered: Run now there asks first', async () => {
    const task = { id: 'a30', title: 'Late recap', instructions: 'Sum up the night.', schedule_raw: { cron: '0 23 * * *' }, runs: [] as unknown[] };
    let loseFirst = () => undefined as void;
    const calls = fakeService({
      'GET /v1/automations': () => ({ tasks: [task] }),
      'GET /v1/automations/a30': () => ({ task }),
      'POST /v1/automations/a30/seen': { ok: true },
      'POST /v1/automations/a30/run': () => {
        const id = `r${callsTo(calls, 'POST', '/v1/automations/a30/run').length}`;
        if (id === 'r1') return new Promise((resolve) => { loseFirst = () => resolve(networkDown()); });
        task.runs.push({ id, session_id: `auto-${id}`, status: 'running', started_at: '2026-12-15T23:00:00Z' });
        return { ok: true, run_id: id, task_session_id: `auto-${id}`, request_id: `req-${id}`, prompt: 'Sum up the night.', model: 'm', workspace: 'w', agent: 'cowork' };
      },
      ...Object.fromEntries(['r2', 'r3'].map((run) => [`GET /v1/sessions/auto-${run}/messages`, { messages: [{ role: 'user', text: 'Sum up the night.' }] }])),
    });
    const posts = () => callsTo(calls, 'POST', '/v1/automations/a30/run').length;
    const { showA, b } = await runThenAnotherWindowStarts('a30', posts);
    await vi.waitFor(() => expect(b.frame.openSession).toHaveBeenCalled());

    await act(async () => {
      loseFirst();
      await new Promise((r) => setTimeout(r, 50));
    });
    const back = showA();
    const run = (await back.findByRole('button', { name: 'Run now' })) as HTMLButtonElement;
    await vi.waitFor(() => expect(run.disabled).toBe(false));
    fireEvent.click(run);
    await back.findByRole('button', { name: 'Start another run' });
    expect(posts()).toBe(2);
  });

  // The service lists a run as soon as it makes it and answers Run now later (its conversation has
  // no message until the window that asked gets its answer and sends the prompt). Window B pressing
  // Run now while A's is on its way asks first; it must not take A's run, listed and still empty,
  // for one whose answer was lost: opened here with its prompt waiting to be sent, and then sent by
  // A under its request id as well, it goes out twice (two paid turns), and A's mark is let go.
  it('Run now in a second window while the first one\'s run is listed but not answered yet asks first, and opens nothing', async () => {
    const { calls, answerNow } = runAnsweredLate('a23', 'Listed recap', 'Sum up the hour.');
    const posts = () => callsTo(calls, 'POST', '/v1/automations/a23/run').length;
    const a = await anotherWindow('a23');
    fireEvent.click(await a.findByRole('button', { name: 'Run now' }));
    await vi.waitFor(() => expect(posts()).toBe(1));

    const b = await anotherWindow('a23');
    const bOpened = b.frame.openSession as ReturnType<typeof vi.fn>;
    await b.findByRole('button', { name: "Open this run's conversation" });
    fireEvent.click(b.getByRole('button', { name: 'Run now' }));
    // Asked first, or (the fault) A's run opened here with its prompt to send again.
    await vi.waitFor(() => expect(bOpened.mock.calls.length > 0 || b.queryByRole('button', { name: 'Start another run' }) !== null).toBe(true));
    expect(bOpened).not.toHaveBeenCalled();
    await act(async () => answerNow());
    await vi.waitFor(() => expect(a.frame.openSession).toHaveBeenCalledTimes(1));
    expect(posts()).toBe(1);
  });

  // "Open this run's conversation" in window B on the run window A's Run now made, listed before
  // A's answer: B opens it as it is, without the automation's prompt to send (A sends it under its
  // request id once answered), and A's answer still opens it there.
  it('a run listed before its window is answered opens elsewhere as it is, without its prompt to send again', async () => {
    const { calls, answerNow } = runAnsweredLate('a27', 'Listed brief', 'Brief the hour.');
    const a = await anotherWindow('a27');
    fireEvent.click(await a.findByRole('button', { name: 'Run now' }));
    await vi.waitFor(() => expect(callsTo(calls, 'POST', '/v1/automations/a27/run')).toHaveLength(1));
    const b = await anotherWindow('a27');
    const bOpened = b.frame.openSession as ReturnType<typeof vi.fn>;
    fireEvent.click(await b.findByRole('button', { name: "Open this run's conversation" }));
    await vi.waitFor(() => expect(bOpened).toHaveBeenCalledTimes(1));
    expect(bOpened.mock.calls[0]![0]).toMatchObject({ session_id: 'auto-r1' });
    expect(bOpened.mock.calls[0]![1]).toBeUndefined();
    await act(async () => answerNow());
    await vi.waitFor(() => expect(a.frame.openSession).toHaveBeenCalledTimes(1));
    expect(vi.mocked(a.frame.openSession).mock.calls[0]![1]).toMatchObject({ prompt: 'Brief the hour.', requestId: 'req-r1' });
  });
});

describe('Run now whose answer was lost', () => {
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  // The service made the run, its answer was lost on the way back (the connection dropped, or a
  // 5xx after it acted), and it lists the run only later, as a slow service does. A list read
  // without the run is no word that none was made: Run now pressed again before the run is listed
  // asks first, as after a give-up, and starts no second run unasked.
  it('Run now whose answer was lost after the run was made, pressed again before that run is listed: asks first, no second run', async () => {
    const task = { id: 'a21', title: 'Lost recap', instructions: 'Sum up the evening.', schedule_raw: { cron: '0 19 * * *' }, runs: [] as unknown[] };
    // What the service made, listed only once `listNow` is called.
    const made: unknown[] = [];
    const listNow = () => task.runs.push(...made.splice(0));
    const calls = fakeService({
      'GET /v1/automations': () => ({ tasks: [task] }),
      'GET /v1/automations/a21': () => ({ task }),
      'POST /v1/automations/a21/seen': { ok: true },
      'POST /v1/automations/a21/run': () => {
        const id = `r${callsTo(calls, 'POST', '/v1/automations/a21/run').length}`;
        made.push({ id, session_id: `auto-${id}`, status: 'running', started_at: '2026-12-15T19:00:00Z' });
        if (id === 'r1') return networkDown();
        listNow();
        return { ok: true, run_id: id, task_session_id: `auto-${id}`, request_id: `req-${id}`, prompt: 'Sum up the evening.', model: 'm', workspace: 'w', agent: 'cowork' };
      },
      'GET /v1/sessions/auto-r1/messages': { messages: [] },
    });
    const posts = () => callsTo(calls, 'POST', '/v1/automations/a21/run').length;
    const frame = testFrame();
    renderView(<AutomationsView route={{ view: 'scheduled', automationId: 'a21' }} />, frame);
    const run = (await screen.findByRole('button', { name: 'Run now' })) as HTMLButtonElement;
    fireEvent.click(run);
    await screen.findByText(/^Could not start this automation\./);
    await vi.waitFor(() => expect(run.disabled).toBe(false));
    fireEvent.click(run);
    // Asked first, or (the fault) a second run started.
    await vi.waitFor(() => expect(posts() > 1 || screen.queryByRole('button', { name: 'Start another run' }) !== null).toBe(true));
    expect(posts()).toBe(1);
    expect(frame.openSession).not.toHaveBeenCalled();
    // Once listed, the run the lost answer made is the one Run now opens.
    listNow();
    fireEvent.click(screen.getByRole('button', { name: 'Check the runs' }));
    await screen.findByRole('button', { name: "Open this run's conversation" });
    fireEvent.click(run);
    await vi.waitFor(() => expect(frame.openSession).toHaveBeenCalledTimes(1));
    expect(vi.mocked(frame.openSession).mock.calls[0]![0].session_id).toBe('auto-r1');
    expect(posts()).toBe(1);
  });
});
