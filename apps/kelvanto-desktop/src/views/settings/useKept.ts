// Unsaved edits of the Settings tabs, kept while the page lives: leaving a tab (or Settings) and
// coming back finds an edit as it was typed. Setting null ends the edit and forgets it. Edits are
// kept by account: another account signed in meanwhile neither sees nor saves them.
import { useState } from 'react';
import { currentIdentity } from '../../api/client';

const kept = new Map<string, unknown>();

const keyed = (identity: string, key: string) => JSON.stringify([identity, key]);

export function useKept<T>(key: string, initial: T | null = null): [T | null, (next: T | null) => void] {
  const [identity] = useState(currentIdentity);
  const at = keyed(identity, key);
  const [value, setValue] = useState<T | null>(() => (kept.has(at) ? (kept.get(at) as T) : initial));
  const set = (next: T | null) => {
    if (next === null) kept.delete(at);
    else kept.set(at, next);
    setValue(next);
  };
  return [value, set];
}

// An edit ended outside the component that keeps it (saved by its parent).
export function forgetKept(key: string): void {
  kept.delete(keyed(currentIdentity(), key));
}
