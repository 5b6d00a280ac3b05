// The requests of the connectors that hold several accounts: Slack, Gmail, Google Calendar,
// HubSpot and GitHub.
import { serviceTextOf, type ServiceText } from '../../ui/ServiceText';
import { productRequest } from '../../api/client';
import { unlessRefused } from '../../api/errors';
import { isRecord, okRequest, records, text } from '../settings/settingsApi';

export const PANEL_CONNECTORS: ReadonlySet<string> = new Set(['slack', 'gmail', 'google_calendar', 'hubspot', 'github']);

export interface PanelAccount {
  id: string;
  label: string;
  detail: ServiceText | '';
  isDefault: boolean;
}

export function parseAccounts(value: unknown): PanelAccount[] {
  return records(value)
    .map((a) => ({ id: text(a.id), label: text(a.label) || text(a.id), detail: serviceTextOf(a.detail), isDefault: a.default === true }))
    .filter((a) => a.id !== '');
}

// Each connector names its accounts its own way: Slack workspaces, HubSpot portals, GitHub
// installations. null: the connector has no such action (a GitHub installation has no default).
export function accountPath(connector: string, id: string, action: 'default' | 'disconnect'): string | null {
  const account = encodeURIComponent(id);
  if (connector === 'hubspot') return `/v1/connectors/hubspot/portals/${account}/${action}`;
  if (connector === 'github') return action === 'disconnect' ? `/v1/connectors/github/installations/${account}/disconnect` : null;
  if (connector === 'slack' && action === 'disconnect') return `/v1/connectors/slack/workspaces/${account}/disconnect`;
  return `/v1/connectors/${encodeURIComponent(connector)}/accounts/${account}/${action}`;
}

export async function changeAccount(connector: string, id: string, action: 'default' | 'disconnect'): Promise<void> {
  const path = accountPath(connector, id, action);
  if (path === null) throw new Error('Could not update the account.');
  await okRequest(path, {}, 'Could not update the account.');
}

// Gmail: mail matching a filter never reaches agents.
export type FilterField = 'from' | 'subject' | 'label';
export const FILTER_FIELDS: readonly FilterField[] = ['from', 'subject', 'label'];

export interface MailFilter {
  field: FilterField;
  value: string;
}

export function parseFilters(value: unknown): MailFilter[] {
  return records(value)
    .map((f) => ({ field: text(f.field) as FilterField, value: text(f.value) }))
    .filter((f) => FILTER_FIELDS.includes(f.field) && f.value !== '');
}

// The filters to save: values trimmed, empty rows dropped, repeats kept once.
export function cleanFilters(filters: readonly MailFilter[]): MailFilter[] {
  const seen = new Set<string>();
  const out: MailFilter[] = [];
  for (const f of filters) {
    const value = f.value.trim();
    const key = `${f.field}\u0000${value.toLowerCase()}`;
    if (value === '' || seen.has(key)) continue;
    seen.add(key);
    out.push({ field: f.field, value });
  }
  return out;
}

export async function saveFilters(filters: readonly MailFilter[]): Promise<void> {
  await okRequest('/v1/connectors/gmail/filters', { filters: cleanFilters(filters) }, 'Could not save the filters.', 'PATCH');
}

// HubSpot: fields agents never see.
export async function saveHiddenFields(hidden: readonly string[]): Promise<void> {
  await okRequest('/v1/connectors/hubspot/hidden-fields', { hidden_fields: hidden }, 'Could not save the hidden fields.', 'PATCH');
}

export function toggled(list: readonly string[], key: string, on: boolean): string[] {
  const rest = list.filter((k) => k !== key);
  return on ? [...rest, key] : rest;
}

export interface GithubInstallation {
  id: string;
  account: string;
  repositories: string;
}

export async function getGithubInstallations(signal?: AbortSignal): Promise<GithubInstallation[]> {
  const body = unlessRefused(await productRequest('/v1/connectors/github/status', { signal }));
  return records(isRecord(body) ? body.installations : null)
    .map((i) => ({ id: text(i.id), account: text(i.account) || text(i.id), repositories: text(i.repositories) }))
    .filter((i) => i.id !== '');
}

// Slack: workspaces, the people who may message the bot, messages from unknown senders and
// approval owners.
export interface SlackPerson {
  userId: string;
  teamId: string;
  name: string;
}

export interface SlackWorkspace {
  id: string;
  name: string;
  domain: string;
  isDefault: boolean;
  subscriptions: Array<{ channel: string; sessionId: string; sessionTitle: string }>;
}

export interface SlackStatus {
  connected: boolean;
  workspaces: SlackWorkspace[];
  allowed: SlackPerson[];
  unknownSenders: Array<SlackPerson & { id: string; text: ServiceText | ''; receivedAt: string }>;
  owners: SlackPerson[];
}

function person(r: Record<string, unknown>): SlackPerson {
  return { userId: text(r.user_id), teamId: text(r.team_id), name: text(r.name) || text(r.user_id) };
}

export function parseSlackStatus(body: unknown): SlackStatus {
  const r = isRecord(body) ? body : {};
  return {
    connected: r.connected === true,
    workspaces: records(r.workspaces).map((w) => ({
      id: text(w.id), name: text(w.name) || text(w.id), domain: text(w.domain), isDefault: w.default === true,
      subscriptions: records(w.subscriptions).map((s) => ({
        channel: text(s.channel_name) || text(s.channel_id), sessionId: text(s.session_id), sessionTitle: text(s.session_title) || text(s.session_id),
      })),
    })).filter((w) => w.id !== ''),
    allowed: records(r.allowed).map(person).filter((p) => p.userId !== ''),
    unknownSenders: records(r.unknown_senders)
      .map((u) => ({ ...person(u), id: text(u.id), text: serviceTextOf(u.text), receivedAt: text(u.received_at) }))
      .filter((u) => u.id !== ''),
    owners: records(r.approval_owners).map(person).filter((p) => p.userId !== ''),
  };
}

export async function getSlackStatus(signal?: AbortSignal): Promise<SlackStatus> {
  return parseSlackStatus(unlessRefused(await productRequest('/v1/connectors/slack/status', { signal })));
}

// A workspace app's own tokens, typed by hand; they go to the local service and nowhere else.
export function slackTokenProblem(bot: string, app: string): string | null {
  if (!/^xoxb-\S{10,}$/.test(bot.trim())) return 'Enter the bot token of the workspace app (it starts with xoxb-).';
  if (!/^xapp-\S{10,}$/.test(app.trim())) return 'Enter the app token of the workspace app (it starts with xapp-).';
  return null;
}

export async function connectSlackApp(bot: string, app: string): Promise<void> {
  await okRequest('/v1/connectors/slack/connect', { fields: { bot_token: bot.trim(), app_token: app.trim() } }, 'Could not connect the workspace app.');
}

export interface DirectoryHit {
  id: string;
  name: string;
  detail: ServiceText | '';
}

export async function searchSlack(workspace: string, kind: 'directory' | 'channels', q: string, signal?: AbortSignal): Promise<DirectoryHit[]> {
  const path = `/v1/connectors/slack/workspaces/${encodeURIComponent(workspace)}/${kind}?${new URLSearchParams({ q }).toString()}`;
  const body = unlessRefused(await productRequest(path, { signal }));
  const list = isRecord(body) ? (kind === 'directory' ? body.people : body.channels) : null;
  return records(list).map((h) => ({ id: text(h.id), name: text(h.name) || text(h.id), detail: serviceTextOf(h.detail) })).filter((h) => h.id !== '');
}

export async function allowSender(p: SlackPerson): Promise<void> {
  await okRequest('/v1/connectors/slack/allow', { user_id: p.userId, team_id: p.teamId, name: p.name }, 'Could not update the allow-list.');
}

export async function disallowSender(p: SlackPerson): Promise<void> {
  await okRequest('/v1/connectors/slack/disallow', { user_id: p.userId, team_id: p.teamId }, 'Could not update the allow-list.');
}

export async function decideUnknown(id: string, action: 'allow' | 'ignore'): Promise<void> {
  await okRequest(`/v1/connectors/slack/unauthorized/${encodeURIComponent(id)}`, { action }, 'Could not answer this message.');
}

export async function addOwner(p: SlackPerson): Promise<void> {
  await okRequest('/v1/connectors/slack/approval-owners/add', { user_id: p.userId, name: p.name }, 'Could not update the approval owners.');
}

export async function removeOwner(p: SlackPerson): Promise<void> {
  await okRequest('/v1/connectors/slack/approval-owners/remove', { user_id: p.userId }, 'Could not update the approval owners.');
}

// The cloud connection one-click sign-in needs; unknown counts as connected so nothing is
// disabled on a guess.
export async function getCloudConnected(signal?: AbortSignal): Promise<boolean> {
  try {
    const body = unlessRefused(await productRequest('/v1/account/connection-status', { signal }));
    return !(isRecord(body) && body.connected === false);
  } catch {
    return true;
  }
}
