// The Marketing center's local store: one browser database, one record per account in "users",
// and an entry in "operations" for every save, written in the same transaction. Saves run one
// after another; the first failure marks the store as failed for the rest of its life.

export const DB_NAME = 'kelvanto-marketing-v1';
export const DB_VERSION = 3;
export const STORES = ['accounts', 'device', 'users', 'operations'] as const;
export const MIGRATION_MARKER = 'automatic-account-migration';
export const STORAGE_ERROR = 'Marketing data could not be saved on this device.';

export interface Brand {
  name: string;
  business: string;
  tone: string;
}

export interface Product {
  id: string;
  name: string;
  model: string;
  facts: string;
  images: string[];
  kind: 'product' | 'person' | 'material';
  removed?: boolean;
  history: Array<{ time: string; name: string; facts: string }>;
}

// A task conversation the center started, with the form and sources it was started from.
export interface MarketingTask {
  id: string;
  key: string;
  title: string;
  group: 'account' | 'planning' | 'production' | 'publishing';
  projectId: string;
  sources: string[];
  createdAt: string;
  adopted?: string[];
}

export interface MarketingUser {
  brand: Brand;
  products: Product[];
  tasks: MarketingTask[];
  drafts: Record<string, string>;
}

export function emptyUser(): MarketingUser {
  return { brand: { name: '', business: '', tone: '' }, products: [], tasks: [], drafts: {} };
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

// A stored record is read field by field: what does not fit is left at its empty value.
export function readUser(value: unknown): MarketingUser {
  const out = emptyUser();
  if (!isRecord(value)) return out;
  if (isRecord(value.brand)) out.brand = { name: text(value.brand.name), business: text(value.brand.business), tone: text(value.brand.tone) };
  if (Array.isArray(value.products)) {
    out.products = value.products.filter(isRecord).flatMap((p): Product[] =>
      text(p.id) === ''
        ? []
        : [{
            id: text(p.id),
            name: text(p.name),
            model: text(p.model),
            facts: text(p.facts),
            images: Array.isArray(p.images) ? p.images.filter((i): i is string => typeof i === 'string') : [],
            kind: p.kind === 'person' || p.kind === 'material' ? p.kind : 'product',
            removed: p.removed === true,
            history: Array.isArray(p.history) ? (p.history.filter(isRecord) as MarketingUser['products'][number]['history']) : [],
          }],
    );
  }
  if (Array.isArray(value.tasks)) {
    const groups = new Set(['account', 'planning', 'production', 'publishing']);
    out.tasks = value.tasks.filter(isRecord).flatMap((t): MarketingTask[] =>
      text(t.id) === ''
        ? []
        : [{
            id: text(t.id),
            key: text(t.key),
            title: text(t.title),
            group: (groups.has(text(t.group)) ? t.group : 'production') as MarketingTask['group'],
            projectId: text(t.projectId),
            sources: Array.isArray(t.sources) ? t.sources.filter((s): s is string => typeof s === 'string') : [],
            createdAt: text(t.createdAt),
            adopted: Array.isArray(t.adopted) ? t.adopted.filter((s): s is string => typeof s === 'string') : [],
          }],
    );
  }
  if (isRecord(value.drafts)) {
    for (const [k, v] of Object.entries(value.drafts)) if (typeof v === 'string') out.drafts[k] = v;
  }
  return out;
}

function done(request: IDBRequest): Promise<unknown> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error(STORAGE_ERROR));
  });
}

function finished(tx: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error ?? new Error(STORAGE_ERROR));
    tx.onabort = () => reject(tx.error ?? new Error(STORAGE_ERROR));
  });
}

export function openDatabase(factory: IDBFactory = indexedDB): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = factory.open(DB_NAME, DB_VERSION);
    request.onupgradeneeded = () => {
      const db = request.result;
      for (const name of STORES) if (!db.objectStoreNames.contains(name)) db.createObjectStore(name);
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error(STORAGE_ERROR));
    request.onblocked = () => reject(new Error(STORAGE_ERROR));
  });
}

export class MarketingStore {
  private queue: Promise<void> = Promise.resolve();
  failed = false;

  private constructor(
    private readonly db: IDBDatabase,
    readonly account: string,
    private readonly uuid: () => string,
  ) {}

  // Opens the database and runs the one-time account migration: records kept under the empty
  // key before accounts existed move to the first account that opens the center.
  static async open(account: string, factory: IDBFactory = indexedDB, uuid: () => string = () => crypto.randomUUID()): Promise<{ store: MarketingStore; user: MarketingUser }> {
    const db = await openDatabase(factory);
    const store = new MarketingStore(db, account, uuid);
    const user = await store.migrateAndLoad();
    return { store, user };
  }

  private async migrateAndLoad(): Promise<MarketingUser> {
    const tx = this.db.transaction(['device', 'users', 'accounts'], 'readwrite');
    const ended = finished(tx);
    const device = tx.objectStore('device');
    const users = tx.objectStore('users');
    const marker = await done(device.get(MIGRATION_MARKER));
    let own = await done(users.get(this.account));
    if (marker === undefined) {
      const legacy = this.account === '' ? undefined : await done(users.get(''));
      if (legacy !== undefined && own === undefined) {
        users.put(legacy, this.account);
        users.delete('');
        own = legacy;
      }
      device.put(this.account, MIGRATION_MARKER);
    }
    tx.objectStore('accounts').put({ seenAt: new Date().toISOString() }, this.account);
    await ended;
    return readUser(own);
  }

  // Queued behind earlier saves; answers false (and marks the store failed) when it could not be written.
  save(user: MarketingUser, time: string = new Date().toISOString()): Promise<boolean> {
    const run = async (): Promise<boolean> => {
      if (this.failed) return false;
      try {
        const tx = this.db.transaction(['users', 'operations'], 'readwrite');
        const ended = finished(tx);
        tx.objectStore('users').put(user, this.account);
        tx.objectStore('operations').put({ user: this.account, action: 'marketing.save', time }, [this.account, this.uuid()]);
        await ended;
        return true;
      } catch {
        this.failed = true;
        return false;
      }
    };
    const result = this.queue.then(run);
    this.queue = result.then(() => undefined);
    return result;
  }

  // Closed once the saves already queued are written: leaving (or another account) loses none.
  // Settles when they are, so the account's next reader can wait for them.
  close(): Promise<void> {
    return this.queue.then(() => this.db.close());
  }
}
