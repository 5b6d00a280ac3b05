// The file organizer's commands (plan, run, history, undo) and what the organizer card shows of
// a preview and of the run history.
import { invokeDesktop } from '../platform/bridge';

export interface OrganizerItem {
  name: string;
  category: string;
  status: string;
}

export interface OrganizerPlan {
  plan_id: string;
  ready_count: number;
  conflict_count: number;
  skipped_count: number;
  items: OrganizerItem[];
}

export interface OrganizerReceipt {
  journal_id: string;
  moved_count: number;
  root: string;
}

export const PREVIEW_ITEMS = 8;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function count(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? Math.floor(value) : 0;
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

export function parsePlan(value: unknown): OrganizerPlan {
  if (!isRecord(value) || text(value.plan_id) === '') throw new Error('Could not preview this folder.');
  const items = Array.isArray(value.items) ? value.items.filter(isRecord) : [];
  return {
    plan_id: text(value.plan_id),
    ready_count: count(value.ready_count),
    conflict_count: count(value.conflict_count),
    skipped_count: count(value.skipped_count),
    items: items.map((item) => ({
      name: text(item.file_name) || text(item.name) || lastName(text(item.source)),
      category: text(item.category),
      status: text(item.status),
    })),
  };
}

export function parseHistory(value: unknown): OrganizerReceipt[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isRecord).flatMap((r) =>
    text(r.journal_id) === '' ? [] : [{ journal_id: text(r.journal_id), moved_count: count(r.moved_count), root: text(r.root) }],
  );
}

// The last name of a path, with either separator.
export function lastName(path: string): string {
  const parts = path.split(/[\\/]+/).filter((p) => p !== '');
  return parts[parts.length - 1] ?? path;
}

export function previewShown(plan: OrganizerPlan): { shown: OrganizerItem[]; more: number } {
  return { shown: plan.items.slice(0, PREVIEW_ITEMS), more: Math.max(0, plan.items.length - PREVIEW_ITEMS) };
}

export async function planOrganization(root: string): Promise<OrganizerPlan> {
  return parsePlan(await invokeDesktop<unknown>('plan_file_organization', { root }));
}

// The number of files the run moved.
export async function executeOrganization(planId: string): Promise<number> {
  const journal = await invokeDesktop<{ moves?: unknown[] } | null>('execute_file_organization', { planId });
  return Array.isArray(journal?.moves) ? journal.moves.length : 0;
}

// A history that cannot be read rejects: an empty list would hide the run there is to undo.
export async function organizerHistory(): Promise<OrganizerReceipt[]> {
  return parseHistory(await invokeDesktop<unknown>('get_file_organizer_history'));
}

// The number of files put back.
export async function undoOrganization(journalId: string): Promise<number> {
  const restored = await invokeDesktop<number>('undo_file_organization', { journalId });
  return typeof restored === 'number' ? restored : 0;
}
