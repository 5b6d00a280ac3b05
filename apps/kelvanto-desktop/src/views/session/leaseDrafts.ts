// The lease approval drafts a contract conversation's tools reported: each draft's link to the
// contract system's approval form and how far it got. `system` is that system's own origin; links
// elsewhere are never drafts.
import { draftLink } from '../bresko-contract/contractRules';
import { ownValue } from '../../util/own';

export type DraftState = 'verified' | 'review' | 'candidate';

export const DRAFT_STATE_TEXT: Readonly<Record<DraftState, string>> = {
  verified: 'Saved and verified; not submitted for approval',
  review: 'Draft found; some details still need review',
  candidate: 'Candidate draft; review before confirming',
};

export interface LeaseDraft {
  url: string;
  state: DraftState;
}

// The lease-approval connector's tools carry its name.
export function isLeaseTool(name: string): boolean {
  return /bresko[-_]?lease/i.test(name);
}

const RANK: Readonly<Record<DraftState, number>> = { candidate: 0, review: 1, verified: 2 };
// A state this page does not know ranks as a candidate.
const rank = (state: string) => ownValue(RANK, state) ?? RANK.candidate;
const LINK_FIELDS = ['url', 'draft_url', 'form_url', 'link'] as const;
const MAX_DEPTH = 6;

function record(value: unknown): Record<string, unknown> | null {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

// A saved draft the tool checked again is verified; one saved or found with details missing
// needs review; anything else is only a candidate.
function stateOf(draft: Record<string, unknown>): DraftState {
  const saved = draft.saved === true || draft.status === 'saved';
  const missing = Array.isArray(draft.missing_fields) && draft.missing_fields.length > 0;
  if (saved && draft.verified === true && !missing) return 'verified';
  if (saved || draft.status === 'found' || missing) return 'review';
  return 'candidate';
}

function fromJson(value: unknown, system: string, out: LeaseDraft[], depth: number): void {
  if (depth > MAX_DEPTH) return;
  if (Array.isArray(value)) {
    for (const entry of value) fromJson(entry, system, out, depth + 1);
    return;
  }
  const r = record(value);
  if (!r) return;
  const link = LINK_FIELDS.map((field) => r[field]).find((v): v is string => typeof v === 'string' && draftLink(v, system) !== null);
  if (link !== undefined) out.push({ url: draftLink(link, system) as string, state: stateOf(r) });
  for (const [key, inner] of Object.entries(r)) {
    if (!(LINK_FIELDS as readonly string[]).includes(key)) fromJson(inner, system, out, depth + 1);
  }
}

// A result that is not JSON (or was cut short) still names its links; they count as candidates.
function fromText(text: string, system: string, out: LeaseDraft[]): void {
  for (const found of text.match(/https?:\/\/[^\s"'<>)\]，。；]+/g) ?? []) {
    // A sentence's closing punctuation is not part of its link.
    const url = draftLink(found.replace(/[.,;:!?]+$/, ''), system);
    if (url !== null) out.push({ url, state: 'candidate' });
  }
}

export function draftsInResult(text: string, system: string): LeaseDraft[] {
  const out: LeaseDraft[] = [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    fromText(text, system, out);
    return out;
  }
  fromJson(parsed, system, out, 0);
  return out;
}

// Every draft once, in the order first seen, at the furthest state any result reported.
export function leaseDrafts(tools: ReadonlyArray<{ name: string; done: boolean; preview: string }>, system: string): LeaseDraft[] {
  const byUrl = new Map<string, LeaseDraft>();
  for (const tool of tools) {
    if (!tool.done || !isLeaseTool(tool.name)) continue;
    for (const draft of draftsInResult(tool.preview, system)) {
      const known = byUrl.get(draft.url);
      if (!known || rank(draft.state) > rank(known.state)) byUrl.set(draft.url, known ? { ...known, state: draft.state } : draft);
    }
  }
  return [...byUrl.values()];
}
