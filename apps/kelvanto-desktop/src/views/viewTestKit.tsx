// Renders a view as the frame hosts it, against a local service answered from a table: each
// request is recorded, and a route answers JSON, a chosen status, or a thrown network failure.
import { fireEvent, render, screen, within } from '@testing-library/react';
import type { ReactElement } from 'react';
import { vi } from 'vitest';
import { parseAccountStatus } from '../api/endpoints';
import { FrameContext, type FrameValue } from '../frame/FrameContext';
import { PageEventsProvider } from '../frame/PageEventsContext';
import { PageEvents } from '../frame/pageEvents';
import { LocaleProvider } from '../i18n/LocaleContext';
import type { Locale } from '../i18n/locale';
import { emptyStore } from '../store/projects';

export interface Call {
  method: string;
  // Path and query, as the page asked for them.
  path: string;
  body: unknown;
}

class Reply {
  constructor(readonly status: number, readonly body: unknown) {}
}

export const reply = (status: number, body: unknown = {}) => new Reply(status, body);
export const networkDown = () => new Reply(-1, null);

type Answer = unknown | ((call: Call, calls: Call[]) => unknown);

// Keys are "METHOD /path" (matched without the query) or "METHOD /path?query" (matched exactly).
export function fakeService(routes: Record<string, Answer>): Call[] {
  const calls: Call[] = [];
  vi.stubGlobal('fetch', vi.fn(async (input: string | URL | Request, init: RequestInit = {}) => {
    const url = new URL(typeof input === 'string' || input instanceof URL ? input.toString() : input.url);
    const method = (init.method ?? 'GET').toUpperCase();
    let body: unknown = init.body ?? null;
    if (typeof body === 'string') {
      try {
        body = JSON.parse(body);
      } catch {
        // A text body stays text.
      }
    }
    const key = `${method} ${url.pathname}${url.search}`;
    const found = key in routes ? routes[key] : routes[`${method} ${url.pathname}`];
    // Without a route of its own the health check (which the client asks after a failed request)
    // goes where the failed request went, unrecorded: a network failure is the network's, not a
    // refusal by a service that still answers.
    if (found === undefined && url.pathname === '/v1/health') throw new TypeError('Failed to fetch');
    const call: Call = { method, path: url.pathname + url.search, body };
    calls.push(call);
    let answer = typeof found === 'function' ? (found as (c: Call, all: Call[]) => unknown)(call, calls) : found;
    if (answer instanceof Promise) answer = await answer;
    if (answer === undefined) answer = reply(404, { ok: false, error: `no route ${key}` });
    const out = answer instanceof Reply ? answer : reply(200, answer);
    if (out.status === -1) throw new TypeError('Failed to fetch');
    return new Response(JSON.stringify(out.body), { status: out.status, headers: { 'Content-Type': 'application/json' } });
  }));
  return calls;
}

// The desktop's commands answered from a table: a function answers with what it returns or
// throws, a missing command with null.
export function fakeDesktop(commands: Record<string, unknown>) {
  const invoke = vi.fn(async (name: string) => {
    const answer = commands[name];
    return typeof answer === 'function' ? (answer as () => unknown)() : answer ?? null;
  });
  window.__KELVANTO_BRIDGE__ = { invoke };
  return invoke;
}

export const callsTo = (calls: Call[], method: string, path: string) =>
  calls.filter((c) => c.method === method && (c.path === path || c.path.startsWith(`${path}?`)));

export const signedIn = (policy: Record<string, string[]> = {}, extra: Record<string, unknown> = {}) =>
  parseAccountStatus({
    ok: true, signed_in: true, configured: true, access_granted: true, account: { id: 'a', email: 'a@x.test', display_name: 'A' },
    member_policy: { skills: [], connectors: [], workflows: [], ...policy }, ...extra,
  });

export function testFrame(overrides: Partial<FrameValue> = {}): FrameValue {
  const noop = () => undefined;
  const status = overrides.status ?? signedIn();
  return {
    status, account: 'a', health: { status: 'ok', profile: 'kelvanto' }, brand: { name: null, logo: '', theme: null, enterprise: '' },
    refreshStatus: vi.fn(async () => status), route: { view: 'session' }, navigate: vi.fn(),
    conversation: { id: 'c1', isNew: true, mode: 'task', agent: 'cowork', workspace: '' }, newTask: vi.fn(() => 'new-task'), openSession: vi.fn(),
    switchKind: noop, sessions: { sessions: [], state: 'ready', reload: noop }, personas: [], models: [], projects: emptyStore(),
    saveProjects: () => true, notify: vi.fn(), sidebar: { collapsed: false, toggle: noop },
    ...overrides,
  };
}

export function renderView(view: ReactElement, frame: FrameValue = testFrame(), locale: Locale = 'en-US') {
  localStorage.setItem('kelvanto:locale:v1', locale);
  const events = new PageEvents();
  const result = render(
    <LocaleProvider>
      <PageEventsProvider events={events}>
        <FrameContext.Provider value={frame}>{view}</FrameContext.Provider>
      </PageEventsProvider>
    </LocaleProvider>,
  );
  return { ...result, frame, events };
}

// Answers the page's own confirmation that an action opened: its last button confirms, its
// first cancels, in either language.
export async function answerDialog(accept = true): Promise<void> {
  const buttons = within(await screen.findByRole('alertdialog')).getAllByRole('button');
  fireEvent.click(accept ? buttons[buttons.length - 1]! : buttons[0]!);
}
