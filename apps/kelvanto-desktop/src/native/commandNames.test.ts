// Every native command the page calls must be in the program's command table. The commands of
// subsystems still to be built are listed here; when one lands, its name leaves this list.
import { describe, expect, it } from 'vitest';

const NOT_YET_BUILT: string[] = [];

function matches(texts: string[], pattern: RegExp): Set<string> {
  return new Set(texts.flatMap((text) => [...text.matchAll(pattern)].map((m) => m[1]!)));
}

// invoke('name', …), invokeDesktop<T>('name', …), this.invoke('name'), invokeOptional('name')
const PAGE_CALL = /\binvoke\w*\s*(?:<[^>()]*>)?\(\s*['"]([a-z][a-z0-9_]*)['"]/g;
// A command table entry: {"name", Mode::Sync, handler} (the Mode may be qualified).
const TABLE_ENTRY = /\{\s*"([a-z][a-z0-9_]*)"\s*,\s*(?:\w+::)*Mode::/g;

// The sources as text, wherever they sit: the page's own (tests aside) and the native ones.
const pageTexts = Object.values(
  import.meta.glob<string>(['../**/*.{ts,tsx}', '!../**/*.test.{ts,tsx}'], { query: '?raw', import: 'default', eager: true }),
);
const nativeTexts = Object.values(
  import.meta.glob<string>(['../../shell/src/**/*.cpp', '!../../shell/src/**/tests/**'], { query: '?raw', import: 'default', eager: true }),
);

describe('native command names', () => {
  const called = matches(pageTexts, PAGE_CALL);
  const table = matches(nativeTexts, TABLE_ENTRY);

  it('finds the calls and the table', () => {
    expect(called).toContain('record_startup_event');
    expect(table).toContain('restart_sidecar');
  });

  it('calls only commands of the table, besides those still to be built', () => {
    const missing = [...called].filter((name) => !table.has(name)).sort();
    expect(missing).toEqual(NOT_YET_BUILT);
  });

  it('keeps no built command on the list of those still to be built', () => {
    expect(NOT_YET_BUILT.filter((name) => table.has(name))).toEqual([]);
  });

  it('leaves alone the commands the page has no use for', () => {
    const unused = ['get_command_registry', 'request_native_computer_accessibility', 'get_native_computer_permission_status', 'clear_pending_update', 'pick_material_files'];
    expect(unused.filter((name) => called.has(name))).toEqual([]);
  });
});
