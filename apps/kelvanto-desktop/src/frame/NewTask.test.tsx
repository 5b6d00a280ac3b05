// @vitest-environment jsdom
// "New task" in the whole frame: an unsent new task with something written in it is in no list,
// so it is brought back rather than replaced by an empty one.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { parseAccountStatus } from '../api/endpoints';
import { LocaleProvider } from '../i18n/LocaleContext';
import { Frame } from './Frame';
import { PageEventsProvider } from './PageEventsContext';
import { PageEvents } from './pageEvents';
import { QuietSocket, quietService } from './frameTestKit';

const status = parseAccountStatus({ ok: true, signed_in: false });

// One earlier task the service lists, to be looked at in between.
const EARLIER = { session_id: 'earlier01', title: 'Morning bulletin', agent: 'cowork', workspace: '', conversation_mode: 'task', updated_at: '2026-12-01T08:00:00Z' };
// What the service lists.
let listed: Record<string, unknown>[] = [];

beforeEach(() => {
  listed = [EARLIER];
  quietService(() => listed);
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  // A project a case stored is not the next case's.
  localStorage.clear();
});

function show() {
  render(
    <LocaleProvider>
      <PageEventsProvider events={new PageEvents()}>
        <Frame status={status} health={null} brand={{ name: null, logo: '', theme: null, enterprise: '' }} refreshStatus={async () => status} />
      </PageEventsProvider>
    </LocaleProvider>,
  );
}

const composer = async () => (await screen.findByLabelText('Message')) as HTMLTextAreaElement;
const sidebar = () => within(document.querySelector('.sidebar') as HTMLElement);
const newTask = () => fireEvent.click(sidebar().getByRole('button', { name: 'New task' }));

// Each text sent in a new task of its own while nothing answers.
async function sendEachInANewTask(texts: string[]) {
  for (const [n, text] of texts.entries()) {
    if (n > 0) newTask();
    await waitFor(() => expect(screen.queryAllByTestId('user-message')).toHaveLength(0));
    fireEvent.change(await composer(), { target: { value: text } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await screen.findByText(text, { selector: '[data-testid="user-message"]' });
  }
}

describe('"New task" and an unsent new task', () => {
  it.each<[string, string, string]>([
    ['a draft left for another view is shown again', 'Draft the evening rundown', 'Draft the evening rundown'],
    ['a draft of only spaces is not kept', '   ', ''],
  ])('%s', async (_name, typed, after) => {
    show();
    fireEvent.change(await composer(), { target: { value: typed } });
    fireEvent.click(sidebar().getByRole('button', { name: 'Knowledge Base' }));
    await waitFor(() => expect(screen.queryByLabelText('Message')).toBeNull());
    newTask();
    expect((await composer()).value).toBe(after);
  });

  it('asked for while the draft is in view, starts a fresh task', async () => {
    show();
    fireEvent.change(await composer(), { target: { value: 'Draft the evening rundown' } });
    newTask();
    await waitFor(async () => expect((await composer()).value).toBe(''));
  });

  // Looking at an earlier task (from Recent, or found by search) leaves the unsent one where it
  // was: "New task" brings it back, and only once it is back in view does a second one start afresh.
  it.each<[string, () => Promise<void>]>([
    ['an earlier task opened from Recent', async () => void fireEvent.click(await sidebar().findByText('Morning bulletin'))],
    [
      'an earlier task opened from search',
      async () => {
        fireEvent.click(sidebar().getByRole('button', { name: 'Search' }));
        const dialog = within(await screen.findByRole('dialog', { name: 'Search' }));
        fireEvent.change(dialog.getByLabelText('Search tasks'), { target: { value: 'morning' } });
        fireEvent.click(await dialog.findByText('Morning bulletin'));
      },
    ],
  ])('the draft comes back after %s', async (_name, look) => {
    show();
    fireEvent.change(await composer(), { target: { value: 'Draft the evening rundown' } });
    await look();
    await waitFor(async () => expect((await composer()).value).toBe(''));
    expect(screen.getByText('Morning bulletin', { selector: '.row.active .row-title' })).toBeTruthy();
    newTask();
    await waitFor(async () => expect((await composer()).value).toBe('Draft the evening rundown'));
    newTask();
    await waitFor(async () => expect((await composer()).value).toBe(''));
  });

  // A task started in a project (its row's "New task") is another new task, and is left empty:
  // the unsent one typed before it is still unsent, and "New task" from an earlier task brings it
  // back rather than an empty one.
  it('the draft comes back after an empty task was started in a project and an earlier task looked at', async () => {
    const desk = { id: 'p-news', name: 'Newsdesk', archived: false, rules: '', materials: [], outputDirectory: '', createdAt: '2026-12-01T08:00:00Z', updatedAt: '2026-12-01T08:00:00Z' };
    localStorage.setItem('kelvanto:local-task-projects:v2:', JSON.stringify({ schema: 'kelvanto.local-task-projects', version: 2, projects: [desk], taskAssignments: {} }));
    localStorage.setItem('kelvanto:automatic-project-migration', 'done');
    show();
    fireEvent.change(await composer(), { target: { value: 'Draft the evening rundown' } });
    const projects = within(await screen.findByTestId('sidebar-projects'));
    fireEvent.click((await projects.findAllByRole('button', { name: 'New task' }))[0]!);
    await waitFor(async () => expect((await composer()).value).toBe(''));
    fireEvent.click(await sidebar().findByText('Morning bulletin'));
    await waitFor(() => expect(screen.getByText('Morning bulletin', { selector: '.row.active .row-title' })).toBeTruthy());
    fireEvent.click(sidebar().getAllByRole('button', { name: 'New task' }).find((b) => !b.closest('[data-testid="sidebar-projects"]'))!);
    await waitFor(async () => expect((await composer()).value).toBe('Draft the evening rundown'));
  });

  // The message of a new task was sent while the service could not be reached: it waits for the
  // connection, with the composer empty. The user looks at an earlier task and presses "New task":
  // an empty task opens, and the sent task is in no list and nothing leads back to it, so its
  // message never goes out. The user's task is lost without a word.
  it('a new task whose message waits for the connection comes back after an earlier task was looked at', async () => {
    show();
    fireEvent.change(await composer(), { target: { value: 'Draft the evening rundown' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await screen.findByText('Draft the evening rundown', { selector: '[data-testid="user-message"]' });
    expect((await composer()).value).toBe('');
    fireEvent.click(await sidebar().findByText('Morning bulletin'));
    await waitFor(() => expect(screen.getByText('Morning bulletin', { selector: '.row.active .row-title' })).toBeTruthy());
    newTask();
    await screen.findByText('Draft the evening rundown', { selector: '[data-testid="user-message"]' });
  });

  // Two new tasks are sent while the service cannot be reached, "New task" pressed between them;
  // the user looks at an earlier task. "New task" brings back the second; pressed from there (a
  // fresh task) and again after looking at the earlier task, it brings back the second again. The
  // first task's message is in no list, never goes out, and nothing leads back to it. Sound: every
  // new task whose message waits to be sent can be reached (and so is sent), not only the last.
  it('two new tasks whose messages wait for the connection can both be reached again', async () => {
    show();
    const send = async (text: string) => {
      fireEvent.change(await composer(), { target: { value: text } });
      fireEvent.click(screen.getByRole('button', { name: 'Send' }));
      await screen.findByText(text, { selector: '[data-testid="user-message"]' });
    };
    const lookAtEarlier = async () => {
      fireEvent.click(await sidebar().findByText('Morning bulletin'));
      await waitFor(() => expect(screen.getByText('Morning bulletin', { selector: '.row.active .row-title' })).toBeTruthy());
    };
    await send('Draft the evening rundown');
    newTask();
    await waitFor(() => expect(screen.queryByText('Draft the evening rundown', { selector: '[data-testid="user-message"]' })).toBeNull());
    await send('Check the weather feed');
    const reached = new Set<string>();
    for (let visit = 0; visit < 3; visit += 1) {
      await lookAtEarlier();
      newTask();
      await waitFor(() => expect(screen.queryByText('Morning bulletin', { selector: '.row.active .row-title' })).toBeNull());
      await screen.findByLabelText('Message');
      for (const text of ['Draft the evening rundown', 'Check the weather feed']) {
        if (screen.queryByText(text, { selector: '[data-testid="user-message"]' })) reached.add(text);
      }
      // From the task brought back, "New task" opens a fresh one before the next look elsewhere.
      newTask();
    }
    expect([...reached].sort()).toEqual(['Check the weather feed', 'Draft the evening rundown']);
  });

  // Every new task the service does not list yet with something written in it is a row of Recent,
  // titled by what the user wrote, without session actions (the service has no such session), and
  // opens as it was left: its waiting message is there to go out with the connection. Opening one
  // leaves the rows where they were (the user saw the row clicked jump to the top, another under
  // the pointer).
  it('new tasks whose messages wait for the connection are rows of Recent that open them', async () => {
    show();
    await sendEachInANewTask(['Draft the evening rundown', 'Check the weather feed']);
    fireEvent.click(await sidebar().findByText('Morning bulletin'));
    await waitFor(() => expect(screen.getByText('Morning bulletin', { selector: '.row.active .row-title' })).toBeTruthy());
    const titles = () => sidebar().getAllByTestId('session-row').map((row) => row.querySelector('.row-title')?.textContent);
    expect(titles()).toEqual(['Check the weather feed', 'Draft the evening rundown', 'Morning bulletin']);
    const row = sidebar().getByText('Draft the evening rundown').closest('[data-testid="session-row"]') as HTMLElement;
    expect(within(row).queryByRole('button', { name: 'Session actions' })).toBeNull();
    fireEvent.click(row);
    await screen.findByText('Draft the evening rundown', { selector: '[data-testid="user-message"]' });
    expect(screen.getByText('Draft the evening rundown', { selector: '.row.active .row-title' })).toBeTruthy();
    expect(titles()).toEqual(['Check the weather feed', 'Draft the evening rundown', 'Morning bulletin']);
  });

  // The service comes back while the user looks at an earlier task: the messages of both new
  // tasks go out without either being opened, each once, under its own request id; a task the
  // service took is then listed by the service itself (with its session actions).
  it('messages of new tasks not in view go out once the connection is back', async () => {
    show();
    const texts = ['Draft the evening rundown', 'Check the weather feed'];
    await sendEachInANewTask(texts);
    fireEvent.click(await sidebar().findByText('Morning bulletin'));
    await waitFor(() => expect(screen.getByText('Morning bulletin', { selector: '.row.active .row-title' })).toBeTruthy());
    // The streams of the two tasks, from the frame (the earlier task's is its view's).
    const open = () => QuietSocket.made.filter((k) => k.readyState === 0 && k.url.includes('session-stream') && !k.url.includes('earlier01'));
    await waitFor(() => expect(open()).toHaveLength(2));
    for (const socket of open()) socket.back();
    const sent = QuietSocket.made.flatMap((k) => k.sent.filter((m) => m.type === 'user_message').map((m) => ({ ...m, socket: k })));
    expect(sent.map((m) => m.text).sort()).toEqual([...texts].sort());
    // The service takes the first; it lists that task from then on.
    const first = sent.find((m) => m.text === texts[0])!;
    const id = new URL(first.socket.url).searchParams.get('session')!;
    listed = [{ ...EARLIER, session_id: id, title: texts[0], updated_at: '2026-12-02T08:00:00Z' }, EARLIER];
    first.socket.emit('input_ack', { request_id: first.request_id });
    await waitFor(() => {
      const row = sidebar().getByText(texts[0]!).closest('[data-testid="session-row"]') as HTMLElement;
      expect(within(row).getByRole('button', { name: 'Session actions' })).toBeTruthy();
    });
    // The other still waits for its answer, listed as before.
    expect(sidebar().getByText(texts[1]!)).toBeTruthy();
  });

  // A new task's message waits for the connection; the user looks at an earlier task. The service
  // comes back and refuses the message the frame sends for the task (a policy or a limit). The
  // frame keeps the text aside in the task, but the task then holds nothing the lists count as
  // written in it: its row leaves Recent and "New task" opens an empty task, so the refused text
  // is on no screen and nothing leads back to it. Sound: a refused text stays within reach, as a
  // refusal in view leaves it (in the composer or aside in its task).
  it('a new task whose message the service refuses while it is not in view keeps its text within reach', async () => {
    show();
    await sendEachInANewTask(['Draft the evening rundown']);
    fireEvent.click(await sidebar().findByText('Morning bulletin'));
    await waitFor(() => expect(screen.getByText('Morning bulletin', { selector: '.row.active .row-title' })).toBeTruthy());
    const open = () => QuietSocket.made.filter((k) => k.readyState === 0 && k.url.includes('session-stream') && !k.url.includes('earlier01'));
    await waitFor(() => expect(open()).toHaveLength(1));
    const socket = open()[0]!;
    socket.back();
    const message = socket.sent.find((m) => m.type === 'user_message')!;
    expect(message.text).toBe('Draft the evening rundown');
    const reads = () => (fetch as unknown as { mock: { calls: unknown[][] } }).mock.calls.filter(([u]) => new URL(String(u), 'http://127.0.0.1').pathname === '/v1/sessions').length;
    const before = reads();
    socket.emit('input_rejected', { request_id: message.request_id, code: 'POLICY_DENIED', message: 'Not allowed for this account.' });
    // The frame has read the list again after the refusal.
    await waitFor(() => expect(reads()).toBeGreaterThan(before));
    await act(async () => { await new Promise((r) => setTimeout(r, 50)); });
    newTask();
    // In the composer, or waiting aside in the task's view to be restored into it.
    await screen.findByLabelText('Message');
    const aside = screen.queryByTestId('refused-message');
    if (aside) fireEvent.click(within(aside).getByRole('button', { name: 'Restore' }));
    await waitFor(async () => expect((await composer()).value).toBe('Draft the evening rundown'), { timeout: 2000 });
  });

  // The page was reloaded while a new task held only a message the service lost: the task is
  // listed, and "New task" from an earlier task brings it back with the message's card.
  it('a new task holding only a message the service lost is reached again after a reload', async () => {
    const message = { type: 'user_message', request_id: 'r-lost', text: 'Draft the evening rundown', mode: 'interactive', auto_route: true };
    const lost = { mode: 'task', agent: 'cowork', workspace: '', messages: [{ requestId: 'r-lost', text: message.text, attachments: [], outgoing: message }] };
    localStorage.setItem('kelvanto:not-received:v1:', JSON.stringify({ lost0task001: lost }));
    show();
    fireEvent.click(await sidebar().findByText('Morning bulletin'));
    await waitFor(() => expect(screen.getByText('Morning bulletin', { selector: '.row.active .row-title' })).toBeTruthy());
    expect(sidebar().getByText('Draft the evening rundown')).toBeTruthy();
    newTask();
    const card = await screen.findByTestId('message-not-received');
    expect(within(card).getByRole('button', { name: 'Retry' })).toBeTruthy();
    expect(screen.getByText('Draft the evening rundown', { selector: '[data-testid="user-message"]' })).toBeTruthy();
  });

  // An earlier task holds a message the service lost (its card, kept on this computer). The user
  // deletes the task ("This cannot be undone"). Once the list no longer has it, the deleted task is
  // back in Recent as an unsent new task titled by that message, and opening it offers to send the
  // message again into the task just deleted. Sound: what this computer kept for a deleted task
  // goes with it; nothing of it is listed or offered again.
  it('a deleted task holding a message the service lost does not come back as an unsent task', async () => {
    const message = { type: 'user_message', request_id: 'r-lost', text: 'Draft the weather brief', mode: 'interactive', auto_route: true };
    const lost = { mode: 'task', agent: 'cowork', workspace: '', messages: [{ requestId: 'r-lost', text: message.text, attachments: [], outgoing: message }] };
    localStorage.setItem('kelvanto:not-received:v1:', JSON.stringify({ earlier01: lost }));
    const answer = fetch as unknown as (input: RequestInfo | URL, init?: RequestInit) => Promise<Response>;
    vi.stubGlobal('fetch', vi.fn(async (input: RequestInfo | URL, init: RequestInit = {}) => {
      const path = new URL(String(input), 'http://127.0.0.1').pathname;
      if (init.method === 'DELETE' && path === '/v1/sessions/earlier01') {
        listed = listed.filter((s) => s.session_id !== 'earlier01');
        return new Response(JSON.stringify({ ok: true, deleted: true }), { headers: { 'Content-Type': 'application/json' } });
      }
      return answer(input, init);
    }));
    show();
    fireEvent.click(await sidebar().findByText('Morning bulletin'));
    await screen.findByTestId('message-not-received');
    const row = sidebar().getByText('Morning bulletin').closest('[data-testid="session-row"]') as HTMLElement;
    fireEvent.click(within(row).getByRole('button', { name: 'Session actions' }));
    fireEvent.click(within(row).getByRole('button', { name: 'Delete' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Delete permanently' }));
    await waitFor(() => expect(sidebar().queryByText('Morning bulletin')).toBeNull());
    await act(async () => { await new Promise((r) => setTimeout(r, 50)); });
    expect(sidebar().queryByText('Draft the weather brief')).toBeNull();
    newTask();
    await screen.findByLabelText('Message');
    await act(async () => { await new Promise((r) => setTimeout(r, 50)); });
    expect(screen.queryByTestId('message-not-received')).toBeNull();
  });

  // A draft is left in a new task and the day goes on: twenty more new tasks are opened after it
  // (each "New task" from a task in view starts a fresh one). The draft's row leaves Recent and
  // "New task" from an earlier task no longer brings it back: the frame remembers only the last
  // twenty new tasks, empty or not, so a draft falls out of every list without a word. Sound:
  // every unsent new task with something written in it stays reachable, however many came after.
  it('a draft left in a new task stays in Recent after twenty more new tasks were opened', async () => {
    show();
    fireEvent.change(await composer(), { target: { value: 'Draft the evening rundown' } });
    for (let n = 0; n < 20; n += 1) {
      newTask();
      await waitFor(async () => expect((await composer()).value).toBe(''));
    }
    fireEvent.click(await sidebar().findByText('Morning bulletin'));
    await waitFor(() => expect(screen.getByText('Morning bulletin', { selector: '.row.active .row-title' })).toBeTruthy());
    expect(sidebar().queryByText('Draft the evening rundown')).not.toBeNull();
    newTask();
    await waitFor(async () => expect((await composer()).value).toBe('Draft the evening rundown'));
  });

  it('the tray\'s new task brings the draft back the same way', async () => {
    show();
    fireEvent.change(await composer(), { target: { value: 'Check the weather feed' } });
    fireEvent.click(sidebar().getByRole('button', { name: 'Automations' }));
    await waitFor(() => expect(screen.queryByLabelText('Message')).toBeNull());
    window.dispatchEvent(new Event('kelvanto:new-session'));
    expect((await composer()).value).toBe('Check the weather feed');
  });
});
