// The local project store: the page's own grouping of tasks into projects, one store per
// account.
import { readStored, removeStored, writeStored } from '../platform/storage';
import { ownValue } from '../util/own';

export const PROJECTS_KEY_V2 = 'kelvanto:local-task-projects:v2';
export const PROJECTS_KEY_V1 = 'kelvanto:local-task-projects:v1';
export const MIGRATION_MARKER_KEY = 'kelvanto:automatic-project-migration';
export const MIGRATION_BACKUP_KEY = 'kelvanto:before-automatic-project-migration';
export const DEFAULT_PROJECT = 'default';
export const MIGRATION_FAILED = 'Could not migrate local projects.';
export const SAVE_FAILED = 'Could not save project. Please try again.';

export interface LocalProject {
  id: string;
  name: string;
  archived: boolean;
  marketingKey?: string;
  rules: string;
  materials: string[];
  outputDirectory: string;
  createdAt: string;
  updatedAt: string;
}

export interface ProjectStore {
  schema: 'kelvanto.local-task-projects';
  version: 2;
  projects: LocalProject[];
  taskAssignments: Record<string, string>;
  marketingSessionKeys?: Record<string, string>;
  archivedProductions?: string[];
  productionAssignments?: Record<string, string>;
}

export function emptyStore(): ProjectStore {
  return { schema: 'kelvanto.local-task-projects', version: 2, projects: [], taskAssignments: {} };
}

export function projectsKey(account: string): string {
  return `${PROJECTS_KEY_V2}:${account}`;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isoOr(value: unknown, now: string): string {
  return typeof value === 'string' && value !== '' && !Number.isNaN(Date.parse(value)) ? value : now;
}

function readProject(value: unknown, v1: boolean, now: string): LocalProject | null {
  if (!isRecord(value)) return null;
  const id = typeof value.id === 'string' ? value.id.trim() : '';
  const name = typeof value.name === 'string' ? value.name.trim().slice(0, 80) : '';
  if (id === '' || id.length > 120 || id === DEFAULT_PROJECT || name === '') return null;
  const project: LocalProject = {
    id,
    name,
    archived: !v1 && value.archived === true,
    rules: typeof value.rules === 'string' ? value.rules : '',
    materials: Array.isArray(value.materials) ? value.materials.filter((m): m is string => typeof m === 'string') : [],
    outputDirectory: typeof value.outputDirectory === 'string' ? value.outputDirectory : '',
    createdAt: v1 ? now : isoOr(value.createdAt, now),
    updatedAt: v1 ? now : isoOr(value.updatedAt, now),
  };
  if (id.startsWith('marketing-') && typeof value.marketingKey === 'string') project.marketingKey = value.marketingKey;
  return project;
}

function stringMap(value: unknown, accept: (k: string, v: string) => boolean): Record<string, string> {
  const out: Record<string, string> = {};
  if (!isRecord(value)) return out;
  for (const [k, v] of Object.entries(value)) if (typeof v === 'string' && accept(k, v)) out[k] = v;
  return out;
}

// Reads a stored record: version 2 as it is, version 1 upgraded, anything else empty.
export function parseProjectStore(text: string | null, now: string = new Date().toISOString()): ProjectStore {
  if (text === null) return emptyStore();
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return emptyStore();
  }
  if (!isRecord(raw) || (raw.version !== 1 && raw.version !== 2)) return emptyStore();
  const v1 = raw.version === 1;
  const projects: LocalProject[] = [];
  const seen = new Set<string>();
  for (const item of Array.isArray(raw.projects) ? raw.projects : []) {
    const project = readProject(item, v1, now);
    if (project && !seen.has(project.id)) {
      seen.add(project.id);
      projects.push(project);
    }
  }
  const store = emptyStore();
  store.projects = projects;
  store.taskAssignments = stringMap(v1 ? raw.taskProjectIds : raw.taskAssignments, (_k, v) => seen.has(v));
  if (!v1) {
    const keys = stringMap(raw.marketingSessionKeys, (k, v) => /^[\w-]{1,100}$/.test(k) && v.length >= 1 && v.length <= 16_000);
    if (Object.keys(keys).length > 0) store.marketingSessionKeys = keys;
    const archived = Array.isArray(raw.archivedProductions)
      ? raw.archivedProductions.filter((p): p is string => typeof p === 'string' && /^[0-9a-f-]{36}$/i.test(p))
      : [];
    if (archived.length > 0) store.archivedProductions = archived;
    const productions = stringMap(raw.productionAssignments, (k, v) => /^(drama|talking|studio):.+$/.test(k) && seen.has(v));
    if (Object.keys(productions).length > 0) store.productionAssignments = productions;
  }
  return store;
}

export function loadProjects(account: string): ProjectStore {
  return parseProjectStore(readStored(projectsKey(account)));
}

export function saveProjects(account: string, store: ProjectStore): boolean {
  return writeStored(projectsKey(account), JSON.stringify(store));
}

// Later stores win for the same project id; archived productions stay the account's own.
function merge(base: ProjectStore, extra: ProjectStore): ProjectStore {
  const byId = new Map(base.projects.map((p) => [p.id, p]));
  for (const p of extra.projects) byId.set(p.id, p);
  const out: ProjectStore = { ...base, projects: [...byId.values()], taskAssignments: { ...base.taskAssignments, ...extra.taskAssignments } };
  const keys = { ...base.marketingSessionKeys, ...extra.marketingSessionKeys };
  if (Object.keys(keys).length > 0) out.marketingSessionKeys = keys;
  const productions = { ...base.productionAssignments, ...extra.productionAssignments };
  if (Object.keys(productions).length > 0) out.productionAssignments = productions;
  return out;
}

export type MigrationResult = { migrated: boolean } | { error: string };

// Once per webview profile: the unsuffixed stores of older versions are folded into the
// signed-in account's store. Stores of other accounts are theirs: never read into this one,
// never removed.
export function migrateLegacyProjects(account: string, storage: Storage | null = null): MigrationResult {
  const s = storage ?? undefined;
  if (account === '' || readStored(MIGRATION_MARKER_KEY, s) !== null) return { migrated: false };
  const legacyTexts = [PROJECTS_KEY_V1, PROJECTS_KEY_V2].map((key) => [key, readStored(key, s)] as const).filter(([, v]) => v !== null);
  if (legacyTexts.length === 0) {
    writeStored(MIGRATION_MARKER_KEY, account, s);
    return { migrated: false };
  }
  const ownText = readStored(projectsKey(account), s);
  if (readStored(MIGRATION_BACKUP_KEY, s) === null) {
    const backup: Record<string, string> = {};
    for (const [key, value] of legacyTexts) backup[key] = value!;
    if (ownText !== null) backup[projectsKey(account)] = ownText;
    if (!writeStored(MIGRATION_BACKUP_KEY, JSON.stringify(backup), s)) return { error: MIGRATION_FAILED };
  }
  let merged = emptyStore();
  for (const [, text] of legacyTexts) {
    const legacy = parseProjectStore(text);
    delete legacy.archivedProductions;
    merged = merge(merged, legacy);
  }
  const own = parseProjectStore(ownText);
  merged = merge(merged, own);
  if (own.archivedProductions) merged.archivedProductions = own.archivedProductions;
  else delete merged.archivedProductions;
  if (!writeStored(projectsKey(account), JSON.stringify(merged), s)) return { error: MIGRATION_FAILED };
  for (const [key] of legacyTexts) removeStored(key, s);
  writeStored(MIGRATION_MARKER_KEY, account, s);
  return { migrated: true };
}

export function projectOfTask(store: ProjectStore, sessionId: string): string {
  return ownValue(store.taskAssignments, sessionId) ?? DEFAULT_PROJECT;
}

// The map with the item filed under the project; the default project is no entry at all.
function filed(map: Record<string, string> | undefined, item: string, projectId: string): Record<string, string> {
  const out = { ...map };
  if (projectId === DEFAULT_PROJECT || projectId === '') delete out[item];
  else out[item] = projectId;
  return out;
}

// A task started inside a project belongs to it from the start.
export function assignTask(store: ProjectStore, sessionId: string, projectId: string): ProjectStore {
  return { ...store, taskAssignments: filed(store.taskAssignments, sessionId, projectId) };
}

export type ProductionKind = 'drama' | 'talking' | 'studio';

// How the store names a Media Studio production: "talking:{id}" and the like.
export function productionKey(kind: ProductionKind, id: string): string {
  return `${kind}:${id}`;
}

// Files a production under a project; an empty project id leaves it unassigned.
export function assignProduction(store: ProjectStore, key: string, projectId: string): ProjectStore {
  const { productionAssignments: _old, ...rest } = store;
  const productions = filed(store.productionAssignments, key, projectId);
  return Object.keys(productions).length === 0 ? rest : { ...rest, productionAssignments: productions };
}

export interface NamedProduction {
  key: string;
  title: string;
}

// The productions a project row lists: those filed under it and not archived, in the order given.
export function projectProductions(store: ProjectStore, projectId: string, known: NamedProduction[]): NamedProduction[] {
  const archived = new Set(store.archivedProductions ?? []);
  return known.filter((p) => {
    const id = p.key.slice(p.key.indexOf(':') + 1);
    return ownValue(store.productionAssignments ?? {}, p.key) === projectId && !archived.has(id);
  });
}

export function setProjectArchived(store: ProjectStore, projectId: string, archived: boolean, now: string = new Date().toISOString()): ProjectStore {
  return { ...store, projects: store.projects.map((p) => (p.id === projectId ? { ...p, archived, updatedAt: now } : p)) };
}
