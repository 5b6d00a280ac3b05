// The Projects view's rules: the project name, the path states of project settings and when
// they may be saved, material paths typed by hand, and a task's state line.
import type { SessionSummary } from '../../api/endpoints';

export const NAME_RULE = 'Use 1–15 characters. Leading and trailing spaces are removed.';
export const UNAVAILABLE_PATHS = 'Resolve unavailable project paths before saving.';

export type NameCheck = { ok: true; name: string } | { ok: false; error: string };

// Counted in characters, not UTF-16 units, so a Chinese name of 15 characters fits.
export function checkProjectName(text: string): NameCheck {
  const name = text.trim();
  const length = [...name].length;
  return length >= 1 && length <= 15 ? { ok: true, name } : { ok: false, error: NAME_RULE };
}

export type PathState = 'available' | 'missing' | 'denied' | 'invalid' | 'overlap' | 'unchecked';

export const PATH_STATE_TEXT: Readonly<Record<PathState, string>> = {
  available: 'Available',
  missing: 'File or folder not found',
  denied: 'Permission denied',
  invalid: 'This path cannot be used',
  overlap: 'Choose an output folder outside source materials',
  unchecked: 'Availability not checked',
};

export function readPathState(value: unknown): PathState {
  return value === 'available' || value === 'missing' || value === 'denied' || value === 'invalid' || value === 'overlap' ? value : 'unchecked';
}

// Saving needs every listed path checked and available; null when it may go ahead.
export function saveBlocker(paths: readonly string[], states: ReadonlyMap<string, PathState>): string | null {
  return paths.every((p) => states.get(p) === 'available') ? null : UNAVAILABLE_PATHS;
}

// One path per line; blank lines and repeats dropped, order kept.
export function materialLines(text: string): string[] {
  const seen = new Set<string>();
  for (const line of text.split(/\r?\n/)) {
    const path = line.trim();
    if (path !== '') seen.add(path);
  }
  return [...seen];
}

export function mergeMaterials(current: readonly string[], added: readonly string[]): string[] {
  return [...new Set([...current, ...added])];
}

export type TaskState = 'Waiting for confirmation' | 'Partially completed' | 'Waiting for next run' | 'Not started' | null;

export function taskState(s: Pick<SessionSummary, 'attention' | 'execution' | 'liveness'>): TaskState {
  if (s.attention > 0) return 'Waiting for confirmation';
  const state = s.execution?.state ?? '';
  if (state === 'partial' && s.liveness !== 'working') return 'Partially completed';
  if (state === 'scheduled' || state === 'waiting_next_run') return 'Waiting for next run';
  if (state === 'not_started') return 'Not started';
  return null;
}
