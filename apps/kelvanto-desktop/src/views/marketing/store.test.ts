import { IDBFactory } from 'fake-indexeddb';
import { describe, expect, it } from 'vitest';
import { DB_NAME, DB_VERSION, MIGRATION_MARKER, MarketingStore, emptyUser, openDatabase, readUser } from './store';

function all(factory: IDBFactory, name: string): Promise<{ keys: IDBValidKey[]; values: unknown[] }> {
  return openDatabase(factory as unknown as globalThis.IDBFactory).then(
    (db) =>
      new Promise((resolve, reject) => {
        const tx = db.transaction(name, 'readonly');
        const keys = tx.objectStore(name).getAllKeys();
        const values = tx.objectStore(name).getAll();
        tx.oncomplete = () => {
          db.close();
          resolve({ keys: keys.result, values: values.result });
        };
        tx.onerror = () => reject(tx.error);
      }),
  );
}

function counter(): () => string {
  let n = 0;
  return () => `00000000-0000-4000-8000-${String(++n).padStart(12, '0')}`;
}

const withBrand = (name: string) => ({ ...emptyUser(), brand: { name, business: 'TV', tone: 'warm' } });

describe('marketing store', () => {
  it('creates the database with its four object stores', async () => {
    const factory = new IDBFactory();
    const db = await openDatabase(factory as unknown as globalThis.IDBFactory);
    expect(db.name).toBe(DB_NAME);
    expect(db.version).toBe(DB_VERSION);
    expect([...db.objectStoreNames].sort()).toEqual(['accounts', 'device', 'operations', 'users']);
    db.close();
  });

  it('writes the saves still queued when it is closed, before it closes', async () => {
    const factory = new IDBFactory();
    const { store } = await MarketingStore.open('acct-1', factory as unknown as globalThis.IDBFactory, counter());
    const saved = [store.save(withBrand('First')), store.save(withBrand('Second'))];
    store.close();
    expect(await Promise.all(saved)).toEqual([true, true]);
    const reopened = await MarketingStore.open('acct-1', factory as unknown as globalThis.IDBFactory, counter());
    expect(reopened.user.brand.name).toBe('Second');
    reopened.store.close();
  });

  it('writes the account record and one operations entry per save, in order', async () => {
    const factory = new IDBFactory();
    const { store, user } = await MarketingStore.open('acct-1', factory as unknown as globalThis.IDBFactory, counter());
    expect(user).toEqual(emptyUser());
    const results = await Promise.all([store.save(withBrand('first'), 't1'), store.save(withBrand('second'), 't2'), store.save(withBrand('third'), 't3')]);
    expect(results).toEqual([true, true, true]);
    store.close();
    const users = await all(factory, 'users');
    expect(users.keys).toEqual(['acct-1']);
    expect(readUser(users.values[0]).brand.name).toBe('third');
    const ops = await all(factory, 'operations');
    expect(ops.keys).toEqual([
      ['acct-1', '00000000-0000-4000-8000-000000000001'],
      ['acct-1', '00000000-0000-4000-8000-000000000002'],
      ['acct-1', '00000000-0000-4000-8000-000000000003'],
    ]);
    expect(ops.values.map((v) => (v as { time: string }).time)).toEqual(['t1', 't2', 't3']);
    expect(ops.values[0]).toEqual({ user: 'acct-1', action: 'marketing.save', time: 't1' });
  });

  it('reloads what an account saved and keeps accounts apart', async () => {
    const factory = new IDBFactory() as unknown as globalThis.IDBFactory;
    const first = await MarketingStore.open('a', factory);
    await first.store.save(withBrand('A brand'));
    first.store.close();
    const again = await MarketingStore.open('a', factory);
    expect(again.user.brand.name).toBe('A brand');
    again.store.close();
    const other = await MarketingStore.open('b', factory);
    expect(other.user.brand.name).toBe('');
    other.store.close();
  });

  it('moves the record kept without an account to the first account, once', async () => {
    const factory = new IDBFactory() as unknown as globalThis.IDBFactory;
    const db = await openDatabase(factory);
    await new Promise<void>((resolve) => {
      const tx = db.transaction('users', 'readwrite');
      tx.objectStore('users').put(withBrand('legacy'), '');
      tx.oncomplete = () => resolve();
    });
    db.close();
    const first = await MarketingStore.open('acct', factory);
    expect(first.user.brand.name).toBe('legacy');
    first.store.close();
    const marker = await all(factory as unknown as IDBFactory, 'device');
    expect(marker.keys).toEqual([MIGRATION_MARKER]);
    expect(marker.values).toEqual(['acct']);
    const second = await MarketingStore.open('other', factory);
    expect(second.user.brand.name).toBe('');
    second.store.close();
  });

  it('marks the store failed when a save cannot be written and refuses later saves', async () => {
    const factory = new IDBFactory() as unknown as globalThis.IDBFactory;
    const { store } = await MarketingStore.open('acct', factory);
    // A function cannot be cloned into the database: the transaction fails.
    const broken = { ...emptyUser(), drafts: { x: (() => 1) as unknown as string } };
    expect(await store.save(broken)).toBe(false);
    expect(store.failed).toBe(true);
    expect(await store.save(withBrand('later'))).toBe(false);
    store.close();
  });

  it.each([
    [null, emptyUser()],
    [{ brand: { name: 7 }, products: [{ id: '' }, { id: 'p1', name: 'Tea', kind: 'person' }] }, { ...emptyUser(), products: [{ id: 'p1', name: 'Tea', model: '', facts: '', images: [], kind: 'person', removed: false, history: [] }] }],
  ])('reads stored records field by field (%#)', (stored, expected) => {
    expect(readUser(stored)).toEqual(expected);
  });
});
