// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { parseAccountStatus } from '../api/endpoints';
import { LocaleProvider } from '../i18n/LocaleContext';
import { Frame } from './Frame';
import { PageEventsProvider } from './PageEventsContext';
import { PageEvents, type CanvasChange } from './pageEvents';

const sockets: FakeSocket[] = [];

class FakeSocket {
  readyState = 0;
  onopen: ((e: unknown) => void) | null = null;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onclose: ((e: unknown) => void) | null = null;
  onerror: ((e: unknown) => void) | null = null;
  constructor(readonly url: string) {
    sockets.push(this);
    queueMicrotask(() => {
      this.readyState = 1;
      this.onopen?.({});
    });
  }
  send() {}
  close() {
    this.readyState = 3;
  }
  emit(type: string, data: Record<string, unknown> = {}) {
    act(() => this.onmessage?.({ data: JSON.stringify({ type, data }) }));
  }
}

const status = parseAccountStatus({ ok: true, signed_in: false });

// Every case: the page in English, a fake events socket, and a service that answers {}.
beforeEach(() => {
  localStorage.setItem('kelvanto:locale:v1', 'en-US');
  sockets.length = 0;
  vi.stubGlobal('WebSocket', FakeSocket);
  vi.stubGlobal('fetch', vi.fn(async () => new Response('{}', { headers: { 'Content-Type': 'application/json' } })));
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe('the events channel in the frame', () => {
  function show(events = new PageEvents()) {
    render(
      <LocaleProvider>
        <PageEventsProvider events={events}>
          <Frame status={status} health={null} brand={{ name: null, logo: '', theme: null, enterprise: '' }} refreshStatus={async () => status} />
        </PageEventsProvider>
      </LocaleProvider>,
    );
    return events;
  }

  const channel = () => sockets.find((s) => s.url.endsWith('/ws/events'))!;

  it('opens the run an automation started from its notice', async () => {
    show();
    await waitFor(() => expect(channel()?.readyState).toBe(1));
    channel().emit('automation_run_started', { task_title: 'Morning digest', session_id: 'auto-7', workspace: '/w', agent: 'cowork' });
    expect(await screen.findByText('Automation started')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'View run' }));
    await waitFor(() => expect(sockets.some((s) => s.url.includes('session-stream?session=auto-7&workspace=%2Fw&agent=cowork'))).toBe(true));
  });

  it('shows a notice given through the page events, as work begun in an earlier frame gives it', async () => {
    const events = show();
    act(() => events.emit('kelvanto:notice', 'Kept until that account is chosen again.'));
    expect((await screen.findByRole('status')).textContent).toContain('Kept until that account is chosen again.');
  });

  it('passes a canvas save on with its project, and a service restart as a list reload', async () => {
    const events = show();
    const heard: Array<CanvasChange | null> = [];
    events.on('kelvanto:canvas-changed', (c) => heard.push(c));
    await waitFor(() => expect(channel()?.readyState).toBe(1));
    channel().emit('commercial_canvas_changed_v1', { id: 'c1', revision: 4, requestId: 'r9' });
    channel().emit('commercial_canvas_changed_v1', { id: 'c1', revision: -1 });
    channel().emit('ready');
    expect(heard).toEqual([{ id: 'c1', revision: 4, requestId: 'r9' }, null]);
  });
});

describe('the frame across an account switch', () => {
  const as = (id: string) => parseAccountStatus({ ok: true, signed_in: true, access_granted: true, account: { id, email: `${id}@x.test`, display_name: id } });

  it('leaves the conversation of the account left instead of showing it to the next one', async () => {
    const events = new PageEvents();
    const frame = (status: ReturnType<typeof as>) => (
      <LocaleProvider>
        <PageEventsProvider events={events}>
          <Frame status={status} health={null} brand={{ name: null, logo: '', theme: null, enterprise: '' }} refreshStatus={async () => status} />
        </PageEventsProvider>
      </LocaleProvider>
    );
    const view = render(frame(as('alice')));
    const channel = () => sockets.find((s) => s.url.endsWith('/ws/events'))!;
    await waitFor(() => expect(channel()?.readyState).toBe(1));
    channel().emit('automation_run_started', { task_title: 'Payroll of Alice', session_id: 'alice-run', workspace: '/w', agent: 'cowork' });
    fireEvent.click(await screen.findByRole('button', { name: 'View run' }));
    const stream = () => sockets.find((s) => s.url.includes('session=alice-run'));
    await waitFor(() => expect(stream()?.readyState).toBe(1));
    view.rerender(frame(as('bob')));
    await waitFor(() => expect(stream()!.readyState).toBe(3));
  });

  it('labels tasks with the personas of the account now signed in, also when the last account\'s list answers late', async () => {
    let releaseAlice: () => void = () => undefined;
    const aliceAnswered = new Promise<void>((resolve) => { releaseAlice = resolve; });
    const answer = (body: unknown) => new Response(JSON.stringify(body), { headers: { 'Content-Type': 'application/json' } });
    let personasAsked = 0;
    vi.stubGlobal('fetch', vi.fn(async (input: string | URL | Request) => {
      const path = new URL(typeof input === 'string' || input instanceof URL ? input.toString() : input.url).pathname;
      if (path === '/v1/personas') {
        personasAsked += 1;
        if (personasAsked === 1) {
          await aliceAnswered;
          return answer({ personas: [{ id: 'p1', name: 'Alice helper' }] });
        }
        return answer({ personas: [{ id: 'p1', name: 'Bob helper' }] });
      }
      if (path === '/v1/sessions') return answer({ sessions: [{ session_id: 's-b', title: 'Quarterly plan', agent: 'p1', updated_at: '2026-01-01T00:00:00Z' }] });
      return answer({});
    }));
    const events = new PageEvents();
    const frame = (status: ReturnType<typeof as>) => (
      <LocaleProvider>
        <PageEventsProvider events={events}>
          <Frame status={status} health={null} brand={{ name: null, logo: '', theme: null, enterprise: '' }} refreshStatus={async () => status} />
        </PageEventsProvider>
      </LocaleProvider>
    );
    const view = render(frame(as('alice')));
    await waitFor(() => expect(personasAsked).toBe(1));
    view.rerender(frame(as('bob')));
    await waitFor(() => expect(personasAsked).toBe(2));
    fireEvent.click(screen.getByRole('button', { name: 'Search' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'Search tasks' }), { target: { value: 'Quarterly' } });
    await screen.findByText('Bob helper');
    await act(async () => releaseAlice());
    expect(screen.queryByText('Alice helper')).toBeNull();
    expect(screen.getByText('Bob helper')).toBeTruthy();
  });
});

describe('the frame under the failure screen', () => {
  // What the user had open stays open while the service is down: neither a shortcut typed on the
  // failure screen nor the tray's menu leads the hidden frame elsewhere.
  it.each<[string, () => void]>([
    ['the settings shortcut', () => fireEvent.keyDown(window, { key: ',', ctrlKey: true })],
    ["the tray's Settings", () => window.dispatchEvent(new Event('kelvanto:open-settings'))],
  ])('%s leads to the settings only while the frame is shown', async (_name, ask) => {
    const shown = (covered: boolean) => (
      <LocaleProvider>
        <PageEventsProvider events={new PageEvents()}>
          <Frame status={status} health={null} brand={{ name: null, logo: '', theme: null, enterprise: '' }} refreshStatus={async () => status} covered={covered} />
        </PageEventsProvider>
      </LocaleProvider>
    );
    const { container, rerender } = render(shown(true));
    const before = container.querySelector('main')?.innerHTML;
    act(ask);
    expect(container.querySelector('main')?.innerHTML).toBe(before);
    rerender(shown(false));
    act(ask);
    await waitFor(() => expect(container.querySelector('main')?.innerHTML).not.toBe(before));
  });
});
