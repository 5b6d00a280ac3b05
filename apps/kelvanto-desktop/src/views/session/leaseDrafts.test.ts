import { describe, expect, it } from 'vitest';
import { draftsInResult, isLeaseTool, leaseDrafts, type LeaseDraft } from './leaseDrafts';

const SYSTEM = 'https://contracts.example';
const FORM = `${SYSTEM}/approval-form`;
const link = (run: string) => `${FORM}?runId=${run}`;

describe('drafts in a lease tool result', () => {
  it.each<[string, string, LeaseDraft[]]>([
    ['a saved and verified draft', JSON.stringify({ url: link('run_1'), saved: true, verified: true }), [{ url: link('run_1'), state: 'verified' }]],
    ['saved by status, verified', JSON.stringify({ draft_url: link('r2'), status: 'saved', verified: true }), [{ url: link('r2'), state: 'verified' }]],
    ['verified but details missing', JSON.stringify({ url: link('r3'), saved: true, verified: true, missing_fields: ['rent'] }), [{ url: link('r3'), state: 'review' }]],
    ['saved, not verified', JSON.stringify({ url: link('r4'), saved: true }), [{ url: link('r4'), state: 'review' }]],
    ['found', JSON.stringify({ form_url: link('r5'), status: 'found' }), [{ url: link('r5'), state: 'review' }]],
    ['a link alone', JSON.stringify({ link: link('r6') }), [{ url: link('r6'), state: 'candidate' }]],
    ['drafts nested in a list', JSON.stringify({ result: { drafts: [{ url: link('a') }, { url: link('b'), saved: true, verified: true }] } }), [{ url: link('a'), state: 'candidate' }, { url: link('b'), state: 'verified' }]],
    ['links in plain text', `Draft ready at ${link('t-1')}. Also see https://contracts.example/home`, [{ url: link('t-1'), state: 'candidate' }]],
    ['a result cut short', `{"url": "${link('cut')}", "saved": tr`, [{ url: link('cut'), state: 'candidate' }]],
    ['a run id with a dot', JSON.stringify({ url: link('run.1'), saved: true, verified: true }), []],
    ['a run id of 129 characters', JSON.stringify({ url: link('a'.repeat(129)) }), []],
    ['a run id with a space', `See ${FORM}?runId=run%201`, []],
    ['another page of the system', JSON.stringify({ url: 'https://contracts.example/other?runId=r1' }), []],
    ['a script address', JSON.stringify({ url: 'javascript:alert(1)//approval-form?runId=a' }), []],
    ['an approval form on another host', JSON.stringify({ url: 'https://phish.example/approval-form?runId=r7', saved: true, verified: true }), []],
    ['another host in plain text', `Open https://phish.example/approval-form?runId=r8 or ${link('r9')}`, [{ url: link('r9'), state: 'candidate' }]],
    ['no links at all', 'Checked 3 leases.', []],
  ])('%s', (_case, text, drafts) => {
    expect(draftsInResult(text, SYSTEM)).toEqual(drafts);
  });
});

describe('drafts of a conversation', () => {
  const tool = (name: string, preview: string, done = true) => ({ name, preview, done });
  it('lists each draft once at its furthest state, from finished lease tools only', () => {
    const drafts = leaseDrafts([
      tool('bresko_lease_find_drafts', JSON.stringify({ drafts: [{ url: link('one') }, { url: link('two'), status: 'found' }] })),
      tool('write_file', link('other')),
      tool('mcp__bresko-lease__save_draft', JSON.stringify({ url: link('one'), saved: true, verified: true })),
      tool('bresko_lease_check', JSON.stringify({ url: link('two') })),
      tool('bresko_lease_save_draft', JSON.stringify({ url: link('running'), saved: true }), false),
    ], SYSTEM);
    expect(drafts).toEqual([
      { url: link('one'), state: 'verified' },
      { url: link('two'), state: 'review' },
    ]);
  });

  it.each([
    ['bresko_lease_save_draft', true],
    ['mcp__bresko-lease__find', true],
    ['BreskoLease.check', true],
    ['write_file', false],
    ['lease_check', false],
  ])('%s is a lease tool: %s', (name, lease) => {
    expect(isLeaseTool(name)).toBe(lease);
  });
});
