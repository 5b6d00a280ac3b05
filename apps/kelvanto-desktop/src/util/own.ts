// Lookups in plain tables by a key that may come from outside (service codes, texts, native
// records): only the table's own entries count, never what every object inherits.

export function ownValue<T>(table: Readonly<Record<string, T>>, key: string): T | undefined {
  return Object.hasOwn(table, key) ? table[key] : undefined;
}

export function hasOwnKey(table: object, key: string): boolean {
  return Object.hasOwn(table, key);
}
