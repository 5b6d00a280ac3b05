// The contract workspace's rules: tabs and their frame modules, which window messages are
// accepted, what a download request must hold, which approval-draft links are shown, and where
// contract tasks are filed.
import { programStart } from '../../platform/globals';
import { pageEnded, THIS_PAGE, thisStart } from '../../platform/pageLoad';
import { readStoredJson, writeStored } from '../../platform/storage';
import { DEFAULT_PROJECT, assignTask, projectOfTask, type LocalProject, type ProjectStore } from '../../store/projects';

export const TABS = ['drafting', 'review', 'entry', 'library', 'settings'] as const;
export type ContractTab = (typeof TABS)[number];
export const DEFAULT_TAB: ContractTab = 'drafting';
// The local project contract tasks are filed under.
export const CONTRACT_PROJECT = '柏珂合同管理';

export function isContractTask(store: ProjectStore, taskId: string): boolean {
  const projectId = projectOfTask(store, taskId);
  return store.projects.some((p) => p.id === projectId && p.name === CONTRACT_PROJECT);
}

// Files a contract task under the contract project (made the first time). A task the user has
// filed under another project stays there.
export function fileContractTask(store: ProjectStore, taskId: string, now = new Date()): ProjectStore {
  if (projectOfTask(store, taskId) !== DEFAULT_PROJECT) return store;
  let project = store.projects.find((p) => p.name === CONTRACT_PROJECT && !p.archived);
  let next = store;
  if (!project) {
    const at = now.toISOString();
    project = { id: `project-${crypto.randomUUID()}`, name: CONTRACT_PROJECT, archived: false, rules: '', materials: [], outputDirectory: '', createdAt: at, updatedAt: at } satisfies LocalProject;
    next = { ...store, projects: [...store.projects, project] };
  }
  return assignTask(next, taskId, project.id);
}

export const TAB_LABELS: Readonly<Record<ContractTab, string>> = {
  drafting: 'Drafting',
  review: 'Review',
  entry: 'Entry',
  library: 'Library',
  settings: 'Settings',
};

const MODULES: Readonly<Record<Exclude<ContractTab, 'entry'>, string>> = {
  drafting: 'contractDrafting',
  review: 'contractReview',
  library: 'library',
  settings: 'enterpriseSettings',
};

export function tabKey(account: string): string {
  return `kelvanto:bresko-contract-tab:v1:${account}`;
}

export function readTab(value: unknown): ContractTab {
  return typeof value === 'string' && (TABS as readonly string[]).includes(value) ? (value as ContractTab) : DEFAULT_TAB;
}

// The frame's address: the service's page address with the tab's module; null for Entry or an
// address that is not http(s).
export function frameUrl(pageUrl: string, tab: ContractTab): string | null {
  if (tab === 'entry' || systemOrigin(pageUrl) === null) return null;
  const url = new URL(pageUrl);
  url.searchParams.set('module', MODULES[tab]);
  return url.toString();
}

export const ROLES = ['business', 'lawyer', 'admin', 'owner'] as const;
export type ContractRole = (typeof ROLES)[number];

// The page follows the frame's tab, except that a lawyer does not draft: Drafting becomes Review.
export function followFrame(frameTab: ContractTab, role: string): ContractTab {
  return role === 'lawyer' && frameTab === 'drafting' ? 'review' : frameTab;
}

// A message counts only when it comes from the frame's own window and from its origin; either
// alone can be imitated (another frame of that origin, or any window posting a look-alike).
export function acceptedMessage(event: { origin: string; source: unknown; data: unknown }, frameOrigin: string | null, frameWindow: unknown): { type: string; data: Record<string, unknown> } | null {
  if (frameOrigin === null || frameWindow === null || frameWindow === undefined) return null;
  if (event.origin !== frameOrigin || event.source !== frameWindow) return null;
  const data = event.data;
  if (typeof data !== 'object' || data === null || Array.isArray(data)) return null;
  const type = (data as Record<string, unknown>).type;
  if (typeof type !== 'string' || !type.startsWith('bresko-contract:')) return null;
  return { type, data: data as Record<string, unknown> };
}

export const MAX_DOWNLOAD_BYTES = 64 * 1024 * 1024;
export const DOWNLOAD_FAILED = 'The file could not be saved. Finish the current save dialog, or update the app and retry.';

export interface DownloadRequest {
  requestId: string;
  fileName: string;
  bytes: ArrayBuffer;
}

export type DownloadCheck = { ok: true; request: DownloadRequest } | { ok: false; requestId: string | null };

function characters(text: string): number {
  return [...text].length;
}

export function checkDownload(data: Record<string, unknown>): DownloadCheck {
  const requestId = typeof data.requestId === 'string' && data.requestId !== '' && characters(data.requestId) <= 100 ? data.requestId : null;
  const fileName = typeof data.fileName === 'string' ? data.fileName : '';
  const bytes = data.bytes instanceof ArrayBuffer ? data.bytes : null;
  if (requestId === null || characters(fileName) < 1 || characters(fileName) > 255 || bytes === null) return { ok: false, requestId };
  if (bytes.byteLength < 1 || bytes.byteLength > MAX_DOWNLOAD_BYTES) return { ok: false, requestId };
  return { ok: true, request: { requestId, fileName, bytes } };
}

const RUN_ID = /^[A-Za-z0-9_-]{1,128}$/;

// The contract system's own origin, from its page address; null for an address that is not
// http(s).
export function systemOrigin(pageUrl: string): string | null {
  let url: URL;
  try {
    url = new URL(pageUrl);
  } catch {
    return null;
  }
  return url.protocol === 'https:' || url.protocol === 'http:' ? url.origin : null;
}

// Only links to the contract system's own approval-form page with a well-formed run id are
// shown: a tool result may quote any address, and a look-alike page elsewhere is not a draft.
export function draftLink(text: string, system: string): string | null {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (systemOrigin(url.href) !== system) return null;
  if (!/\/approval-form\/?$/.test(url.pathname)) return null;
  const runId = url.searchParams.get('runId');
  return runId !== null && RUN_ID.test(runId) ? url.toString() : null;
}

// Contract task creations of this device's windows, kept for an account so that after a lost
// answer a window tells its own task from one another window made meanwhile: `claimed` are tasks
// a window knows it made, `open` the creations not yet answered or whose answer was lost (`end`,
// when the request ended). The service matches no request id, so this is all there is to go by.
// `page`: the page that sent it (see markPageAlive), and `start` the program's start that page ran
// in, for a creation still at work.
export interface Creation { id: string; at: number; end: number | null; page?: string; start?: string }
export interface Creations { claimed: string[]; open: Creation[] }

// This page: each load of the page has its own id. A page that shows the contract view marks
// itself alive on this computer and refreshes the mark while it does; a page that is gone (its
// program ended or was killed without unloading it, or it no longer shows the view) leaves no
// fresh mark, and its creations still at work are taken as ended with their outcome unknown. A
// program killed and started again within that time leaves a fresh mark: a creation sent in an
// earlier start of the program has ended all the same, and so has one sent by another load of the
// page in this start (see pageEnded): reloaded, or loaded again after its web process ended, which
// leaves its mark fresh and runs nothing of the old page.
export { THIS_PAGE };
const PAGES_KEY = 'kelvanto:bresko-contract-pages:v1';
export const PAGE_ALIVE_EVERY_MS = 10_000;
const PAGE_GONE_AFTER_MS = 3 * PAGE_ALIVE_EVERY_MS;

function pagesSeen(): Record<string, number> {
  const stored = readStoredJson(PAGES_KEY);
  if (typeof stored !== 'object' || stored === null) return {};
  return Object.fromEntries(Object.entries(stored as Record<string, unknown>).filter((e): e is [string, number] => typeof e[1] === 'number'));
}

// Marks this page alive now (true) or gone (false); marks gone stale long since are dropped.
export function markPageAlive(alive: boolean, now = Date.now()): void {
  const seen = Object.entries(pagesSeen()).filter(([page, at]) => page !== THIS_PAGE && now - at < PAGE_GONE_AFTER_MS);
  writeStored(PAGES_KEY, JSON.stringify(Object.fromEntries(alive ? [...seen, [THIS_PAGE, now]] : seen)));
}

// When the page `page` was last seen alive, or null while it is (this page always is).
function pageGoneSince(page: string | undefined, seen: Record<string, number>, now: number): number | null {
  if (page === undefined || page === THIS_PAGE) return null;
  const at = seen[page];
  return at !== undefined && now - at < PAGE_GONE_AFTER_MS ? null : (at ?? 0);
}

// A request still unanswered that long (its window was closed or reloaded) no longer counts. One
// whose answer was lost counts until its window settles it, however long the user takes: it only
// holds back creations it overlapped, and a window's lost task must not be taken by another.
const OPEN_FOR_MS = 10 * 60 * 1000;
const CLAIMED_KEPT = 100;

export function creationsKey(account: string): string {
  return `kelvanto:bresko-contract-creations:v1:${account}`;
}

// `seen`: when each page was last seen alive (markPageAlive): a creation still at work in a page
// gone since, sent in another start of the program than `start` (this one), or sent by another
// load of the page in this start, ended when that page was last seen, or when it began.
export function readCreations(value: unknown, now: number, seen: Record<string, number> = {}, start?: string): Creations {
  const record = typeof value === 'object' && value !== null ? (value as Record<string, unknown>) : {};
  const claimed = Array.isArray(record.claimed) ? record.claimed.filter((id): id is string => typeof id === 'string') : [];
  const open = (Array.isArray(record.open) ? record.open : []).flatMap((entry: unknown): Creation[] => {
    const e = typeof entry === 'object' && entry !== null ? (entry as Record<string, unknown>) : {};
    if (typeof e.id !== 'string' || typeof e.at !== 'number') return [];
    const page = typeof e.page === 'string' ? e.page : undefined;
    const sentIn = typeof e.start === 'string' ? e.start : undefined;
    const gone = typeof e.end === 'number' ? null : pageEnded(page, sentIn, start) ? (page === undefined ? 0 : seen[page] ?? 0) : pageGoneSince(page, seen, now);
    const end = typeof e.end === 'number' ? e.end : gone === null ? null : Math.max(e.at, gone);
    return end !== null || e.at > now - OPEN_FOR_MS ? [{ id: e.id, at: e.at, end, ...(page !== undefined ? { page } : {}), ...(sentIn !== undefined ? { start: sentIn } : {}) }] : [];
  });
  return { claimed: claimed.slice(-CLAIMED_KEPT), open: open.slice(-CLAIMED_KEPT) };
}

// The creations record of `account` as stored now, changed by `change` when given (and stored so).
export function changeCreations(account: string, change?: (now: Creations) => Creations): Creations {
  const now = readCreations(readStoredJson(creationsKey(account)), Date.now(), pagesSeen(), programStart());
  if (!change) return now;
  const next = change(now);
  writeStored(creationsKey(account), JSON.stringify(next));
  return next;
}

// The creation `id` is at work from now: other windows know of it until it is settled.
export function openCreation(account: string, id: string): Creation {
  const opened: Creation = { id, at: Date.now(), end: null, page: THIS_PAGE, ...thisStart() };
  changeCreations(account, (now) => ({ ...now, open: [...now.open.filter((c) => c.id !== id), opened] }));
  return opened;
}

// The creation `id` ended at `end` with its outcome unknown (its answer lost, or its page gone
// before the answer came), or (null) is at work again (its page shown again from the back cache).
export function endCreation(account: string, id: string, end: number | null): void {
  changeCreations(account, (now) => ({ ...now, open: now.open.map((c) => (c.id === id ? { ...c, end } : c)) }));
}

// The creation `id` is settled: it made `made` (known to be its own), or nothing.
export function settleCreation(creations: Creations, id: string, made: readonly string[]): Creations {
  return {
    claimed: [...creations.claimed.filter((t) => !made.includes(t)), ...made].slice(-CLAIMED_KEPT),
    open: creations.open.filter((c) => c.id !== id),
  };
}

// The tasks a lost creation made: those listed after it and not before, less those another window
// knows it made. Null when that cannot be told: with no list from before, or when another window's
// creation, still unsettled, was at work between the list read `since` and the one read `until`.
export function lostCreationMade(before: readonly { taskId: string }[] | null, after: readonly { taskId: string }[] | null, creations: Creations, own: string, since: number, until: number): string[] | null {
  if (before === null || after === null) return null;
  const made = after.filter((task) => !before.some((b) => b.taskId === task.taskId) && !creations.claimed.includes(task.taskId)).map((task) => task.taskId);
  if (made.length === 0) return made;
  const othersAtWork = creations.open.some((c) => c.id !== own && c.at < until && (c.end === null || c.end > since));
  return othersAtWork ? null : made;
}
