// Company services the page reaches through the local service: the contract portal's entry, links
// of the company suite, the channels messages recently came from, and the DingTalk account of a
// session.
import { productRequest, readJson, request } from './client';
import { ProductRequestError, unlessRefused } from './errors';

type Rec = Record<string, unknown>;

function isRecord(value: unknown): value is Rec {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export type LegalEntry = { configured: false } | { configured: true; entry: unknown };

// The entry is handed to the native portal command as it is; a failure reads as the body's
// `error` or "HTTP {status}".
export async function getLegalEntry(signal?: AbortSignal): Promise<LegalEntry> {
  const response = await request('/v1/modules/legal/entry', { signal });
  const body = await readJson(response).catch(() => null);
  const record = isRecord(body) ? body : {};
  if (!response.ok) {
    const error = typeof record.error === 'string' && record.error.trim() !== '' ? record.error : `HTTP ${response.status}`;
    throw new ProductRequestError({ status: response.status, message: error });
  }
  // (an answer that says it failed is not "no entry")
  unlessRefused(body);
  const entry = record.entry;
  return record.configured === true && entry !== null && entry !== undefined ? { configured: true, entry } : { configured: false };
}

export interface SuiteLink {
  url: string;
  // The origin the opened page may post back to directly; empty when none.
  directPostOrigin: string;
}

// The address to open for a company-suite link. Only a web address is ever opened.
export async function resolveSuiteLink(url: string, native: boolean): Promise<SuiteLink> {
  const body = await productRequest<unknown>('/v1/suite/open-link', { body: { url, native } }).then(unlessRefused);
  const record = isRecord(body) ? body : {};
  const target = typeof record.url === 'string' ? record.url : '';
  let parsed: URL | null = null;
  try {
    parsed = new URL(target);
  } catch {
    parsed = null;
  }
  if (!parsed || (parsed.protocol !== 'https:' && parsed.protocol !== 'http:')) {
    throw new ProductRequestError({ status: 0, message: 'Invalid suite link', code: 'suite_link_invalid' });
  }
  const origin = typeof record.directPostOrigin === 'string' ? record.directPostOrigin : '';
  let directPostOrigin = '';
  try {
    directPostOrigin = origin === '' ? '' : new URL(origin).origin === origin ? origin : '';
  } catch {
    directPostOrigin = '';
  }
  return { url: target, directPostOrigin };
}

export interface RecentChannel {
  channel: string;
  [key: string]: unknown;
}

export async function getRecentChannels(signal?: AbortSignal): Promise<RecentChannel[]> {
  const body = await productRequest<unknown>('/v1/channels/recent', { signal }).then(unlessRefused);
  const list = isRecord(body) && Array.isArray(body.channels) ? body.channels : [];
  return list
    .map((c) => (typeof c === 'string' ? { channel: c } : isRecord(c) && typeof c.channel === 'string' ? { ...c, channel: c.channel } : null))
    .filter((c): c is RecentChannel => c !== null && c.channel !== '');
}

// Removes the DingTalk account from the session (signing out keeps it known to the session).
export async function removeDingTalkAccount(sessionId: string, id: string): Promise<void> {
  await productRequest('/v1/dingtalk/connection', { method: 'DELETE', body: { sessionId, id } }).then(unlessRefused);
}
