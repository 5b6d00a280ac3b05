// What the frame's rendered tests share: a socket the service never answers until a case makes
// it, and the whole frame for a signed-out user.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { expect, vi } from 'vitest';
import { parseAccountStatus } from '../api/endpoints';
import { LocaleProvider } from '../i18n/LocaleContext';
import { Frame } from './Frame';
import { PageEventsProvider } from './PageEventsContext';
import { PageEvents } from './pageEvents';
import type { HealthAnswer } from '../startup/waitForService';

export class QuietSocket {
  static made: QuietSocket[] = [];
  readyState = 0;
  sent: { type: string; request_id?: string; text?: string }[] = [];
  onopen: ((e: unknown) => void) | null = null;
  onmessage: ((e: unknown) => void) | null = null;
  onclose: ((e: unknown) => void) | null = null;
  onerror: ((e: unknown) => void) | null = null;
  constructor(readonly url: string) {
    QuietSocket.made.push(this);
  }
  send(data: string) {
    this.sent.push(JSON.parse(data));
  }
  close() {
    this.readyState = 3;
  }
  emit(type: string, data: Record<string, unknown> = {}) {
    act(() => this.onmessage?.({ data: JSON.stringify({ type, data }) }));
  }
  // The service is back: the socket opens and the service says nothing runs.
  back() {
    this.readyState = 1;
    act(() => this.onopen?.({}));
    this.emit('ready', { conversation_mode: 'task', running: false, execution: { state: 'idle' } });
  }
}

// The stream the page opens for a session, while it still connects.
export const connectingSocket = (session: string): Promise<QuietSocket> =>
  waitFor(() => {
    const found = QuietSocket.made.find((k) => k.url.includes(session) && k.readyState === 0);
    expect(found).toBeTruthy();
    return found!;
  });

const signedOut = parseAccountStatus({ ok: true, signed_in: false });

export function renderFrame(status = signedOut, health: HealthAnswer | null = null) {
  return render(
    <LocaleProvider>
      <PageEventsProvider events={new PageEvents()}>
        <Frame status={status} health={health} brand={{ name: null, logo: '', theme: null, enterprise: '' }} refreshStatus={async () => status} />
      </PageEventsProvider>
    </LocaleProvider>,
  );
}

export const frameComposer = async () => (await screen.findByLabelText('Message')) as HTMLTextAreaElement;
export const frameSidebar = () => within(document.querySelector('.sidebar') as HTMLElement);

// The page in English, its sockets quiet, and a service that lists `listed()` and stores nothing.
export function quietService(listed: () => unknown[]) {
  QuietSocket.made = [];
  localStorage.setItem('kelvanto:locale:v1', 'en-US');
  vi.stubGlobal('WebSocket', QuietSocket);
  vi.stubGlobal(
    'fetch',
    vi.fn(async (input: RequestInfo | URL) => {
      const path = new URL(String(input), 'http://127.0.0.1').pathname;
      const body = path === '/v1/sessions' ? { sessions: listed() } : path.endsWith('/messages') ? { messages: [] } : {};
      return new Response(JSON.stringify(body), { headers: { 'Content-Type': 'application/json' } });
    }),
  );
}

export function leaveQuietService() {
  cleanup();
  vi.unstubAllGlobals();
  localStorage.clear();
}

// The frame on a fresh conversation of `mode` (a chat chosen with the conversation type), its
// stream connected with nothing running: its socket.
export async function freshConversation(mode: 'task' | 'chat'): Promise<QuietSocket> {
  renderFrame(undefined, { text_chat_enabled: true } as HealthAnswer);
  if (mode === 'chat') fireEvent.click(within(await screen.findByRole('group', { name: 'Conversation type' })).getByRole('button', { name: 'Chat' }));
  const socket = await waitFor(() => {
    const found = QuietSocket.made.find((k) => k.url.includes(`conversation_mode=${mode}`) && k.readyState === 0);
    expect(found).toBeTruthy();
    return found!;
  });
  socket.back();
  if (mode === 'chat') socket.emit('ready', { conversation_mode: 'chat', running: false, execution: { state: 'idle' } });
  return socket;
}

// The page reloaded: what it keeps on this computer stays, what it held in memory goes. Answers the
// kit and the testing library as the reloaded page's modules have them (its sockets are the new
// kit's), to render and clean up the page after the reload.
export async function reloadPage() {
  const kept = Object.fromEntries(Object.entries(localStorage));
  cleanup();
  localStorage.clear();
  for (const [key, value] of Object.entries(kept)) localStorage.setItem(key, value);
  vi.resetModules();
  const kit = await import('./frameTestKit');
  const library = await import('@testing-library/react');
  vi.stubGlobal('WebSocket', kit.QuietSocket);
  return { kit, library };
}

// A read of a stored thread finds what `thread()` holds at the time; the rest answers as before.
export function storedThreads(thread: () => unknown[]) {
  const quiet = globalThis.fetch;
  vi.stubGlobal('fetch', vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    if (new URL(String(input), 'http://127.0.0.1').pathname.endsWith('/messages')) return new Response(JSON.stringify({ messages: thread() }), { headers: { 'Content-Type': 'application/json' } });
    return quiet(input, init);
  }));
}

// The user sends `text` on the connection `socket`; its round starts, streams part of an answer
// ("The brief") and fails. Answers the message's request id.
export async function sendAndFail(socket: QuietSocket, text: string): Promise<string> {
  fireEvent.change(await frameComposer(), { target: { value: text } });
  fireEvent.click(screen.getByRole('button', { name: 'Send' }));
  const id = await waitFor(() => {
    const m = socket.sent.find((s) => s.type === 'user_message' && s.text === text);
    expect(m).toBeTruthy();
    return m!.request_id!;
  });
  socket.emit('input_ack', { request_id: id });
  socket.emit('turn_start', { request_id: id, input: text });
  socket.emit('assistant_delta', { text: 'The brief', seq: 0, request_id: id });
  socket.emit('turn_end', { status: 'aborted', request_id: id });
  await screen.findByRole('button', { name: 'Retry' });
  return id;
}

// The connection goes (the page tries again); answers the next one the page opens, still connecting.
export async function dropConnection(socket: QuietSocket): Promise<QuietSocket> {
  const before = QuietSocket.made.length;
  socket.readyState = 3;
  act(() => socket.onclose?.({}));
  return nextConnection(before);
}

// The first connection made after `before` sockets that still connects.
export const nextConnection = (before: number): Promise<QuietSocket> =>
  waitFor(() => {
    const found = QuietSocket.made.slice(before).find((k) => k.readyState === 0);
    expect(found).toBeTruthy();
    return found!;
  }, { timeout: 3000 });

// The same with a stored thread `thread()` whose reads wait until the answer's release is called:
// the stream can say what it says before the view has read the thread.
export function serviceHoldingThread(listed: () => unknown[], thread: () => unknown[]): () => void {
  quietService(listed);
  let release: () => void = () => undefined;
  const held = new Promise<void>((r) => (release = r));
  const answer = (body: unknown) => new Response(JSON.stringify(body), { headers: { 'Content-Type': 'application/json' } });
  vi.stubGlobal(
    'fetch',
    vi.fn(async (input: RequestInfo | URL) => {
      const path = new URL(String(input), 'http://127.0.0.1').pathname;
      if (!path.endsWith('/messages')) return answer(path === '/v1/sessions' ? { sessions: listed() } : {});
      await held;
      return answer({ messages: thread() });
    }),
  );
  return release;
}

// A new task's message written while the service is down, the user gone to the earlier task titled
// `earlier`, and the service back: the frame sends the message. Answers the frame's stream of the
// task and the message it sent.
export async function sentFromFrame(text: string, earlier: string) {
  renderFrame();
  fireEvent.change(await frameComposer(), { target: { value: text } });
  fireEvent.click(screen.getByRole('button', { name: 'Send' }));
  await screen.findByText(text, { selector: '[data-testid="user-message"]' });
  fireEvent.click(await frameSidebar().findByText(earlier));
  await waitFor(() => expect(screen.getByText(earlier, { selector: '.row.active .row-title' })).toBeTruthy());
  const socket = await waitFor(() => {
    const open = QuietSocket.made.filter((k) => k.readyState === 0 && k.url.includes('session-stream') && !k.url.includes('earlier01'));
    expect(open).toHaveLength(1);
    return open[0]!;
  });
  socket.back();
  const message = socket.sent.find((m) => m.type === 'user_message');
  expect(message?.text).toBe(text);
  return { socket, message: message! };
}

// The earlier task `sentFromFrame` cases look at.
export const EARLIER_TASK = { session_id: 'earlier01', title: 'Morning bulletin', agent: 'cowork', workspace: '', conversation_mode: 'task', updated_at: '2026-12-01T08:00:00Z' };

// The same, the service refusing the message the frame sent (a policy).
export async function refusedFromFrame(text: string): Promise<void> {
  const { socket, message } = await sentFromFrame(text, EARLIER_TASK.title);
  socket.emit('input_rejected', { request_id: message.request_id, code: 'POLICY_DENIED', message: 'Not allowed for this account.' });
  await act(async () => {
    await new Promise((r) => setTimeout(r, 50));
  });
}

// The page reloaded, the earlier task opened, and "New task" pressed (a refused message it brings
// back restored): answers the composer's text once it holds `text`, or what it holds.
export async function newTaskTextAfterReload(text: string): Promise<string> {
  const { kit, library } = await reloadPage();
  kit.renderFrame();
  fireEvent.click(await kit.frameSidebar().findByText(EARLIER_TASK.title));
  await waitFor(() => expect(screen.getByText(EARLIER_TASK.title, { selector: '.row.active .row-title' })).toBeTruthy());
  fireEvent.click(kit.frameSidebar().getByRole('button', { name: 'New task' }));
  await screen.findByLabelText('Message');
  const aside = screen.queryByTestId('refused-message');
  if (aside) fireEvent.click(within(aside).getByRole('button', { name: 'Restore' }));
  const composer = async () => ((await screen.findByLabelText('Message')) as HTMLTextAreaElement).value;
  await waitFor(async () => expect(await composer()).toBe(text), { timeout: 2000 }).catch(() => undefined);
  const value = await composer();
  library.cleanup();
  return value;
}

// The first user message sent on `socket`, once it is.
export const sentUserMessage = (socket: QuietSocket) =>
  waitFor(() => {
    const m = socket.sent.find((s) => s.type === 'user_message');
    expect(m).toBeTruthy();
    return m!;
  });

// Stop pressed on the round shown running in a conversation of `mode`: the Stops sent on `socket`.
export async function pressStop(socket: QuietSocket, mode: 'task' | 'chat') {
  fireEvent.click(await screen.findByRole('button', { name: mode === 'chat' ? 'Stop response' : 'Stop task' }));
  return socket.sent.filter((s) => s.type === 'interrupt');
}

// A service listing one task, "Evening rundown" (listed01), whose stored thread reads as `thread()`.
export function listedTaskService(thread: () => unknown[]): void {
  quietService(() => [{ session_id: 'listed01', title: 'Evening rundown', agent: 'cowork', workspace: '', conversation_mode: 'task', updated_at: '2026-12-01T08:00:00Z' }]);
  storedThreads(thread);
}

// That task opened, its connection up with nothing running: its socket.
export async function openListedTask(): Promise<QuietSocket> {
  renderFrame();
  fireEvent.click(await frameSidebar().findByText('Evening rundown'));
  const socket = await waitFor(() => QuietSocket.made.find((k) => k.url.includes('listed01'))!);
  socket.back();
  return socket;
}
