// Browser storage where every failure (private mode, quota, a disabled store) means "use the
// default": nothing the page keeps there is worth interrupting the user for.

export function readStored(key: string, store: Storage | null = safeLocalStorage()): string | null {
  try {
    return store ? store.getItem(key) : null;
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string, store: Storage | null = safeLocalStorage()): boolean {
  try {
    if (!store) return false;
    store.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeStored(key: string, store: Storage | null = safeLocalStorage()): void {
  try {
    store?.removeItem(key);
  } catch {
    // ignored: the default applies
  }
}

export function storedKeys(store: Storage | null = safeLocalStorage()): string[] {
  const keys: string[] = [];
  try {
    if (!store) return keys;
    for (let i = 0; i < store.length; i += 1) {
      const key = store.key(i);
      if (key !== null) keys.push(key);
    }
  } catch {
    // a store that cannot be listed holds nothing for us
  }
  return keys;
}

export function safeLocalStorage(): Storage | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}

// The window session's store: it lives as long as the window, across reloads.
export function safeSessionStorage(): Storage | null {
  try {
    return typeof window === 'undefined' ? null : window.sessionStorage;
  } catch {
    return null;
  }
}

// A stored JSON value; unreadable or missing text gives null.
export function readStoredJson(key: string, store: Storage | null = safeLocalStorage()): unknown {
  const text = readStored(key, store);
  if (text === null) return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return null;
  }
}

// Feature flags: "1" on, "0" off, anything else keeps the default.
export function readFlag(key: string, fallback: boolean): boolean {
  const value = readStored(key);
  if (value === '1') return true;
  if (value === '0') return false;
  return fallback;
}

// A stored object as a map of its own entries only, so a key such as "constructor" never reaches
// the prototype; anything else stored there counts as nothing.
export function readStoredEntries(key: string, store?: Storage | null): Map<string, unknown> {
  const stored = readStoredJson(key, store);
  return new Map(typeof stored === 'object' && stored !== null && !Array.isArray(stored) ? Object.entries(stored) : []);
}

// Writes one entry of such a map (null removes it) as the most recent; beyond `max` entries the
// least recently touched go first.
export function keepStoredEntry(key: string, map: Map<string, unknown>, id: string, value: unknown | null, store?: Storage | null, max = 50): boolean {
  map.delete(id);
  if (value !== null) map.set(id, value);
  return writeStored(key, JSON.stringify(Object.fromEntries([...map].slice(-max))), store);
}
