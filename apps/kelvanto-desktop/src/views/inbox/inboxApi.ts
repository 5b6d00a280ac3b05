// The Inbox's requests: pending items, their resolution, and where unattended work is routed.
import { serviceTextOf, type ServiceText } from '../../ui/ServiceText';
import { productRequest } from '../../api/client';
import { unlessRefused } from '../../api/errors';

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

export interface InboxItem {
  id: string;
  kind: string;
  title: string;
  detail: ServiceText | '';
  sessionId: string;
  sessionTitle: string;
  agent: string;
  createdAt: string;
  options: string[];
}

// A non-array `items` counts as empty; entries without an id cannot be resolved and are dropped.
export function parseItems(body: unknown): InboxItem[] {
  const items = isRecord(body) && Array.isArray(body.items) ? body.items.filter(isRecord) : [];
  return items.flatMap((item) =>
    typeof item.id === 'string' && item.id !== ''
      ? [{
          id: item.id,
          kind: text(item.kind),
          title: text(item.title),
          detail: serviceTextOf(item.detail),
          sessionId: text(item.session_id),
          sessionTitle: text(item.session_title),
          agent: text(item.agent),
          createdAt: text(item.created_at),
          options: Array.isArray(item.options) ? item.options.filter((o): o is string => typeof o === 'string') : [],
        }]
      : [],
  );
}

export async function getInbox(signal?: AbortSignal): Promise<InboxItem[]> {
  return parseItems(unlessRefused(await productRequest('/v1/inbox?state=pending', { signal })));
}

export async function resolveItem(id: string, resolution: string): Promise<void> {
  await productRequest(`/v1/inbox/${encodeURIComponent(id)}/resolve`, { body: { resolution } }).then(unlessRefused);
}

export interface Binding {
  channel: string | null;
  target: string;
}

// "{channel}:{target}"; a target without a channel goes to Slack; an empty text clears the route.
export function parseRouteTarget(typed: string): Binding {
  const value = typed.trim();
  if (value === '') return { channel: null, target: '' };
  const colon = value.indexOf(':');
  if (colon <= 0) return { channel: 'slack', target: value };
  const channel = value.slice(0, colon).trim().toLowerCase();
  const target = value.slice(colon + 1).trim();
  return /^[a-z][a-z0-9_-]*$/.test(channel) && target !== '' ? { channel, target } : { channel: 'slack', target: value };
}

export function formatRoute(binding: Binding | null): string {
  return binding && binding.channel ? `${binding.channel}:${binding.target}` : '';
}

export interface Subscription {
  sessionId: string;
  channel: string;
}

// (an inbound message or a failed background turn's reason: the service's words)
export interface Unrouted {
  id: string;
  text: ServiceText | '';
  channel: string;
  sessionId: string;
  sessionTitle: string;
}

export interface InboxConfig {
  route: Binding | null;
  dmSession: string;
  subscriptions: Subscription[];
  unrouted: Unrouted[];
}

export function parseRouting(body: unknown): Binding | null {
  const bindings = isRecord(body) && Array.isArray(body.bindings) ? body.bindings.filter(isRecord) : [];
  const binding = bindings.find((b) => b.name === 'default');
  if (!binding || typeof binding.channel !== 'string' || binding.channel === '') return null;
  return { channel: binding.channel, target: text(binding.target) };
}

export async function getInboxConfig(signal?: AbortSignal): Promise<InboxConfig> {
  const [routing, dm, subs, unrouted] = await Promise.all([
    productRequest('/v1/inbox/routing', { signal }).then(unlessRefused),
    productRequest('/v1/messaging/dm-route', { signal }).then(unlessRefused),
    productRequest('/v1/subscriptions', { signal }).then(unlessRefused),
    productRequest('/v1/unrouted', { signal }).then(unlessRefused),
  ]);
  const subscriptions = isRecord(subs) && Array.isArray(subs.subscriptions) ? subs.subscriptions.filter(isRecord) : [];
  const dropped = isRecord(unrouted) && Array.isArray(unrouted.items) ? unrouted.items.filter(isRecord) : [];
  return {
    route: parseRouting(routing),
    dmSession: isRecord(dm) ? text(dm.dm_session) : '',
    subscriptions: subscriptions.map((s) => ({ sessionId: text(s.session_id), channel: text(s.channel) })).filter((s) => s.sessionId !== '' && s.channel !== ''),
    unrouted: dropped.map((u, i) => ({ id: text(u.id) || String(i), text: serviceTextOf(u.text), channel: text(u.channel), sessionId: text(u.session_id), sessionTitle: text(u.session_title) })),
  };
}

export async function setRoute(binding: Binding): Promise<void> {
  await productRequest('/v1/inbox/routing/binding', { body: { name: 'default', channel: binding.channel, target: binding.target } }).then(unlessRefused);
}

export async function setDmRoute(sessionId: string): Promise<void> {
  await productRequest('/v1/messaging/dm-route', { body: { session_id: sessionId === '' ? null : sessionId } }).then(unlessRefused);
}

export async function changeSubscription(add: boolean, sub: Subscription): Promise<void> {
  await productRequest(add ? '/v1/subscriptions' : '/v1/subscriptions/remove', { body: { session_id: sub.sessionId, channel: sub.channel } }).then(unlessRefused);
}
