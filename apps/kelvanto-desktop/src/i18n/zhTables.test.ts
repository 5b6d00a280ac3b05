import { describe, expect, it } from 'vitest';
import { ZH_TABLES } from './zh';

// Texts given two different translations by two tables, with the tables that give each.
export function clashes(tables: Record<string, Record<string, string>>): Record<string, Record<string, string[]>> {
  const seen = new Map<string, Map<string, string[]>>();
  for (const [table, entries] of Object.entries(tables)) {
    for (const [english, chinese] of Object.entries(entries)) {
      const byText = seen.get(english) ?? new Map<string, string[]>();
      byText.set(chinese, [...(byText.get(chinese) ?? []), table]);
      seen.set(english, byText);
    }
  }
  const out: Record<string, Record<string, string[]>> = {};
  for (const [english, byText] of seen) if (byText.size > 1) out[english] = Object.fromEntries(byText);
  return out;
}

describe('the Chinese dictionary', () => {
  it('gives each English text one translation across all its tables', () => {
    expect(clashes(ZH_TABLES)).toEqual({});
  });

  it('the check finds a text translated twice, and lets the same translation given twice pass', () => {
    const tables = { A: { Ready: '就绪', Save: '保存' }, B: { Ready: '已完成', Save: '保存' } };
    expect(clashes(tables)).toEqual({ Ready: { 就绪: ['A'], 已完成: ['B'] } });
  });
});
