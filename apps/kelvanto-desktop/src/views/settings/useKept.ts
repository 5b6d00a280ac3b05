// Unsaved edits of the Settings tabs, kept while the page lives: leaving a tab (or Settings) and
// coming back finds an edit as it was typed. Setting null ends the edit and forgets it.
import { useState } from 'react';
import { currentIdentity } from '../../api/client';

const kept = new Map<string, unknown>();
// The account the kept edits were typed for: another account finds none of them.
let keptFor = '';

function keptEdits(): Map<string, unknown> {
  const identity = currentIdentity();
  if (identity !== keptFor) {
    kept.clear();
    keptFor = identity;
  }
  return kept;
}

export function useKept<T>(key: string, initial: T | null = null): [T | null, (next: T | null) => void] {
  const [value, setValue] = useState<T | null>(() => (keptEdits().has(key) ? (kept.get(key) as T) : initial));
  const set = (next: T | null) => {
    keptEdits();
    if (next === null) kept.delete(key);
    else kept.set(key, next);
    setValue(next);
  };
  return [value, set];
}

// An edit ended outside the component that keeps it (saved by its parent).
export function forgetKept(key: string): void {
  keptEdits().delete(key);
}
