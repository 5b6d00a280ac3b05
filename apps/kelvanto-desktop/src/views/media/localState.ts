// What Media Studio keeps on this computer between openings: unsaved talking storyboards, the
// cover thumbnails of talking productions and the canvas open in this window. A stored value that
// cannot be read counts as nothing stored.
import { readStoredJson, removeStored, safeSessionStorage, writeStored } from '../../platform/storage';
import { asSegment, type Segment } from './rules';

export const TALKING_DRAFTS_KEY = 'kelvanto:talking-workspaces:v1';
export const TALKING_COVERS_KEY = 'kelvanto:talking-production-covers:v1';
export const CANVAS_WINDOW_KEY = 'kelvanto:commercial-canvas-window:v1';

// Enough for the productions a user works on; the least recently touched go first.
const MAX_ENTRIES = 50;
const MAX_THUMBNAIL_CHARS = 200_000;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// Own entries only, so a production id such as "constructor" never reaches the prototype.
function entries(key: string): Map<string, unknown> {
  const stored = readStoredJson(key);
  return new Map(isRecord(stored) ? Object.entries(stored) : []);
}

function keep(key: string, map: Map<string, unknown>, id: string, value: unknown | null): void {
  map.delete(id);
  if (value !== null) map.set(id, value);
  const kept = [...map].slice(-MAX_ENTRIES);
  writeStored(key, JSON.stringify(Object.fromEntries(kept)));
}

// A storyboard as last edited here, with the service revision it was based on.
export interface TalkingDraft {
  revision: number;
  segments: Segment[];
}

export function readTalkingDraft(productionId: string): TalkingDraft | null {
  const draft = entries(TALKING_DRAFTS_KEY).get(productionId);
  if (!isRecord(draft) || typeof draft.revision !== 'number' || !Array.isArray(draft.segments)) return null;
  const segments = draft.segments.map(asSegment).filter((s): s is Segment => s !== null);
  return segments.length > 0 ? { revision: draft.revision, segments } : null;
}

export function writeTalkingDraft(productionId: string, draft: TalkingDraft): void {
  keep(TALKING_DRAFTS_KEY, entries(TALKING_DRAFTS_KEY), productionId, draft);
}

// A deleted production leaves nothing behind here.
export function forgetTalkingProduction(productionId: string): void {
  for (const key of [TALKING_DRAFTS_KEY, TALKING_COVERS_KEY]) {
    const map = entries(key);
    if (map.has(productionId)) keep(key, map, productionId, null);
  }
}

// A production's thumbnail (an image data URL) belongs to the cover asset it was taken from.
export function readCoverThumbnail(productionId: string, assetId: string): string | null {
  const cover = entries(TALKING_COVERS_KEY).get(productionId);
  if (!isRecord(cover) || cover.assetId !== assetId || typeof cover.image !== 'string') return null;
  return cover.image.startsWith('data:image/') ? cover.image : null;
}

export function writeCoverThumbnail(productionId: string, assetId: string, image: string): void {
  if (!image.startsWith('data:image/') || image.length > MAX_THUMBNAIL_CHARS) return;
  keep(TALKING_COVERS_KEY, entries(TALKING_COVERS_KEY), productionId, { assetId, image });
}

// The canvas area open in this window for an account; `projectId` empty: its list of canvases.
export function readCanvasWindow(account: string): { projectId: string } | null {
  const stored = readStoredJson(CANVAS_WINDOW_KEY, safeSessionStorage());
  if (!isRecord(stored) || stored.account !== account || typeof stored.projectId !== 'string') return null;
  return { projectId: stored.projectId };
}

export function writeCanvasWindow(account: string, projectId: string): void {
  writeStored(CANVAS_WINDOW_KEY, JSON.stringify({ account, projectId }), safeSessionStorage());
}

export function clearCanvasWindow(): void {
  removeStored(CANVAS_WINDOW_KEY, safeSessionStorage());
}
