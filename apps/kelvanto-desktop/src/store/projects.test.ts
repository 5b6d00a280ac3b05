// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';
import {
  MIGRATION_BACKUP_KEY, MIGRATION_FAILED, MIGRATION_MARKER_KEY, PROJECTS_KEY_V1, PROJECTS_KEY_V2, migrateLegacyProjects,
  assignProduction, assignTask, parseProjectStore, productionKey, projectOfTask, projectProductions, projectsKey, setProjectArchived,
} from './projects';

const NOW = '2026-01-02T03:04:05.000Z';
const project = (id: string, name = id, extra: Record<string, unknown> = {}) => ({
  id, name, archived: false, rules: '', materials: [], outputDirectory: '', createdAt: NOW, updatedAt: NOW, ...extra,
});
const store = (projects: unknown[], taskAssignments: Record<string, string> = {}, extra: Record<string, unknown> = {}) =>
  JSON.stringify({ schema: 'kelvanto.local-task-projects', version: 2, projects, taskAssignments, ...extra });

describe('parseProjectStore', () => {
  it('upgrades a version-1 record', () => {
    const v1 = JSON.stringify({ version: 1, projects: [{ id: 'p1', name: ' Evening news ' }], taskProjectIds: { s1: 'p1', s2: 'gone' } });
    expect(parseProjectStore(v1, NOW)).toEqual({
      schema: 'kelvanto.local-task-projects', version: 2,
      projects: [project('p1', 'Evening news')], taskAssignments: { s1: 'p1' },
    });
  });

  it.each([
    ['unreadable JSON', '{'],
    ['unknown version', JSON.stringify({ version: 3, projects: [project('p1')] })],
    ['not an object', '[]'],
    ['nothing stored', null],
  ])('%s yields an empty store', (_name, text) => expect(parseProjectStore(text, NOW).projects).toEqual([]));

  it('drops projects without id or name, "default", long ids and repeats', () => {
    const parsed = parseProjectStore(store([project('a'), project('a', 'again'), project('default'), project(''), project('b', ''), project('x'.repeat(121))]), NOW);
    expect(parsed.projects.map((p) => p.id)).toEqual(['a']);
  });

  it('replaces invalid times and keeps marketing keys only for marketing projects', () => {
    const parsed = parseProjectStore(store([project('marketing-1', 'M', { marketingKey: 'k', createdAt: 'soon' }), project('p', 'P', { marketingKey: 'k' })]), NOW);
    expect(parsed.projects[0]).toMatchObject({ marketingKey: 'k', createdAt: NOW });
    expect(parsed.projects[1]!.marketingKey).toBeUndefined();
  });
});

describe('migrateLegacyProjects', () => {
  beforeEach(() => localStorage.clear());

  it('folds the unsuffixed stores into the account, once, with a backup', () => {
    localStorage.setItem(PROJECTS_KEY_V2, store([project('old', 'Old v2'), project('both', 'From legacy')], { s1: 'old' }));
    localStorage.setItem(PROJECTS_KEY_V1, JSON.stringify({ version: 1, projects: [{ id: 'older', name: 'Old v1' }], taskProjectIds: {} }));
    localStorage.setItem(projectsKey('alice'), store([project('both', 'Alice wins')], {}, { archivedProductions: ['0b6b8c1e-0000-4000-8000-000000000000'] }));

    expect(migrateLegacyProjects('alice')).toEqual({ migrated: true });
    const merged = parseProjectStore(localStorage.getItem(projectsKey('alice')));
    expect(merged.projects.map((p) => [p.id, p.name]).sort()).toEqual([['both', 'Alice wins'], ['old', 'Old v2'], ['older', 'Old v1']]);
    expect(merged.taskAssignments).toEqual({ s1: 'old' });
    expect(merged.archivedProductions).toEqual(['0b6b8c1e-0000-4000-8000-000000000000']);
    expect(localStorage.getItem(PROJECTS_KEY_V2)).toBeNull();
    expect(localStorage.getItem(PROJECTS_KEY_V1)).toBeNull();
    expect(Object.keys(JSON.parse(localStorage.getItem(MIGRATION_BACKUP_KEY)!)).sort()).toEqual([PROJECTS_KEY_V1, PROJECTS_KEY_V2, projectsKey('alice')].sort());
    expect(localStorage.getItem(MIGRATION_MARKER_KEY)).toBe('alice');
    expect(migrateLegacyProjects('alice')).toEqual({ migrated: false });
  });

  it("never reads or removes another account's store", () => {
    const bobs = store([project('bob-secret', 'Bob only')]);
    localStorage.setItem(projectsKey('bob'), bobs);
    localStorage.setItem(PROJECTS_KEY_V2, store([project('shared', 'Legacy')]));
    migrateLegacyProjects('alice');
    expect(localStorage.getItem(projectsKey('bob'))).toBe(bobs);
    const alice = parseProjectStore(localStorage.getItem(projectsKey('alice')));
    expect(alice.projects.map((p) => p.id)).toEqual(['shared']);
    expect(localStorage.getItem(MIGRATION_BACKUP_KEY)).not.toContain('bob-secret');
  });

  it('does nothing while signed out', () => {
    localStorage.setItem(PROJECTS_KEY_V2, store([project('old')]));
    expect(migrateLegacyProjects('')).toEqual({ migrated: false });
    expect(localStorage.getItem(PROJECTS_KEY_V2)).not.toBeNull();
  });

  it('keeps everything when the save fails', () => {
    const legacy = store([project('old')]);
    localStorage.setItem(PROJECTS_KEY_V2, legacy);
    const failing = {
      getItem: (k: string) => localStorage.getItem(k),
      setItem: (k: string, v: string) => {
        if (k === projectsKey('alice')) throw new DOMException('full', 'QuotaExceededError');
        localStorage.setItem(k, v);
      },
      removeItem: (k: string) => localStorage.removeItem(k),
    } as unknown as Storage;
    expect(migrateLegacyProjects('alice', failing)).toEqual({ error: MIGRATION_FAILED });
    expect(localStorage.getItem(PROJECTS_KEY_V2)).toBe(legacy);
    expect(localStorage.getItem(MIGRATION_MARKER_KEY)).toBeNull();
  });
});

describe('task and project changes', () => {
  const base = parseProjectStore(store([project('p1'), project('p2')], { s1: 'p1' }), NOW);

  it.each([
    ['an assigned task', 's1', 'p1'],
    ['an unassigned task', 's2', 'default'],
    ['a task id that names an object member', 'constructor', 'default'],
  ])('projectOfTask: %s', (_name, id, want) => expect(projectOfTask(base, id)).toBe(want));

  it('assigns a new task to a project, and back to the default project', () => {
    const assigned = assignTask(base, 's2', 'p2');
    expect(projectOfTask(assigned, 's2')).toBe('p2');
    expect(projectOfTask(base, 's2')).toBe('default');
    expect(assignTask(assigned, 's2', 'default').taskAssignments).toEqual({ s1: 'p1' });
  });

  it('archives and restores one project', () => {
    const archived = setProjectArchived(base, 'p1', true, '2026-02-02T00:00:00.000Z');
    expect(archived.projects.map((p) => [p.id, p.archived, p.updatedAt])).toEqual([
      ['p1', true, '2026-02-02T00:00:00.000Z'],
      ['p2', false, NOW],
    ]);
    expect(setProjectArchived(archived, 'p1', false).projects[0]!.archived).toBe(false);
  });
});

describe('productions filed under projects', () => {
  const base = parseProjectStore(store([project('news'), project('drama')]), NOW);
  const known = [
    { key: productionKey('talking', 'a1'), title: 'Morning headlines' },
    { key: productionKey('drama', 'b2'), title: 'Harbour storm' },
    { key: productionKey('talking', 'c3'), title: 'Old special' },
  ];

  it.each([
    ['filed under the project', [['talking:a1', 'news']], [], 'news', ['Morning headlines']],
    ['under another project', [['talking:a1', 'drama']], [], 'news', []],
    ['a drama and a talking production', [['talking:a1', 'news'], ['drama:b2', 'news']], [], 'news', ['Morning headlines', 'Harbour storm']],
    ['archived productions are left out', [['talking:a1', 'news'], ['talking:c3', 'news']], ['c3'], 'news', ['Morning headlines']],
    ['unassigned ("" chosen) is nowhere', [['talking:a1', '']], [], 'news', []],
    ['a later choice replaces the earlier one', [['talking:a1', 'news'], ['talking:a1', 'drama']], [], 'drama', ['Morning headlines']],
  ] as const)('%s', (_name, assignments, archived, projectId, titles) => {
    let s = { ...base, ...(archived.length > 0 ? { archivedProductions: [...archived] } : {}) };
    for (const [key, to] of assignments) s = assignProduction(s, key, to);
    expect(projectProductions(s, projectId, known).map((p) => p.title)).toEqual(titles);
  });

  it('survives a save and a read, and drops what points at an unknown project', () => {
    const filed = assignProduction(assignProduction(base, 'talking:a1', 'news'), 'drama:b2', 'gone');
    const read = parseProjectStore(JSON.stringify(filed), NOW);
    expect(read.productionAssignments).toEqual({ 'talking:a1': 'news' });
    expect(assignProduction(filed, 'talking:a1', '').productionAssignments).toEqual({ 'drama:b2': 'gone' });
    expect(assignProduction(assignProduction(base, 'talking:a1', 'news'), 'talking:a1', '')).not.toHaveProperty('productionAssignments');
  });
});
