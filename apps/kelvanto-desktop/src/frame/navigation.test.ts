import { describe, expect, it } from 'vitest';
import type { AccountStatus, SessionSummary } from '../api/endpoints';
import { parseSessions } from '../api/endpoints';
import { isOpenableLink } from '../native/links';
import { isNativeArtifactPath } from '../native/artifacts';
import { hasContractAccess, hasMarketingAccess, hasMediaAccess, newSessionId, recentSessions, searchSessions } from './navigation';

const status = (extra: Partial<AccountStatus>): AccountStatus => ({
  ok: true, signed_in: true, configured: false, account: { id: 'a1', email: 'a@x.test', display_name: 'A' }, local_user_id: 'u1', entitlement: null,
  brand_policy: null, enterprise_base_url: '', deployment_edition: '', access_granted: true, enabled_modules: [],
  member_policy: { skills: [], connectors: ['media-studio', 'marketing-content', 'kelv-contract-suite'], workflows: [] }, policy_error: null,
  credits_enabled: false, ...extra,
});

const session = (id: string, extra: Partial<SessionSummary> = {}): SessionSummary => ({
  session_id: id, title: id, workspace: '', agent: 'cowork', conversation_mode: 'task', model: '', mode: '', archived: false, pinned: false,
  updated_at: '2026-01-01T00:00:00Z', attention: 0, liveness: '', execution: null, ...extra,
});

describe('access gates', () => {
  it.each([
    ['member policy', status({}), [true, true, false]],
    ['policy error hides everything', status({ policy_error: 'stale' }), [false, false, false]],
    ['an answer that is not ok hides everything', status({ ok: false }), [false, false, false]],
    ['bresko edition', status({ deployment_edition: 'bresko' }), [true, true, true]],
    ['bresko but signed out', status({ deployment_edition: 'bresko', signed_in: false }), [true, true, false]],
    ['no member policy', status({ member_policy: null }), [false, false, false]],
  ])('%s', (_name, s, want) => expect([hasMediaAccess(s), hasMarketingAccess(s), hasContractAccess(s)]).toEqual(want));
});

describe('session lists', () => {
  it('never lists sessions whose id begins "__" and sorts recent tasks newest first', () => {
    const list = [
      session('__internal', { updated_at: '2027-01-01T00:00:00Z' }),
      session('older', { updated_at: '2026-01-01T00:00:00Z' }),
      session('newer', { updated_at: '2026-06-01T00:00:00Z' }),
      session('pinned', { pinned: true }),
      session('archived', { archived: true }),
      session('in-project'),
    ];
    const recent = recentSessions(list, (id) => (id === 'in-project' ? 'p1' : 'default'));
    expect(recent.map((s) => s.session_id)).toEqual(['newer', 'older']);
    expect(searchSessions(list, 'e', () => '').map((s) => s.session_id)).not.toContain('__internal');
  });

  it('searches titles and assistant labels case-insensitively', () => {
    const list = [session('s1', { title: 'Weather Rundown' }), session('s2', { title: 'Budget', agent: 'writer' })];
    expect(searchSessions(list, 'rundown', () => 'x').map((s) => s.session_id)).toEqual(['s1']);
    expect(searchSessions(list, 'WRITER', (s) => s.agent).map((s) => s.session_id)).toEqual(['s2']);
    expect(searchSessions(list, '   ', () => 'x')).toEqual([]);
  });

  it('drops hidden assistants and cuts marketing context from titles', () => {
    const parsed = parseSessions({
      sessions: [
        { session_id: 's1', title: 'Plan <marketing-context>secret</marketing-context>', agent: 'cowork' },
        { session_id: 's2', title: 'x', agent: 'kelvanto-short-drama-planner' },
        { title: 'no id' },
      ],
    });
    expect(parsed.map((s) => [s.session_id, s.title])).toEqual([['s1', 'Plan']]);
  });

  it('makes 12-character base-36 task ids', () => {
    expect(newSessionId(() => new Uint8Array([0, 35, 36, 255, 1, 2, 3, 4, 5]))).toBe('000z1073010203'.slice(0, 12));
    expect(newSessionId()).toMatch(/^[0-9a-z]{12}$/);
  });
});

describe('links and artifact routes', () => {
  it.each([
    ['https://example.test/a?b=1', true],
    ['http://example.test', true],
    ['mailto:desk@example.test', true],
    ['ftp://example.test', false],
    ['https://user:pw@example.test', false],
    ['https://example.test/a b', false],
    ['https://example.test/\u0001', false],
    ['javascript:alert(1)', false],
    ['not a url', false],
  ])('%j openable: %s', (url, want) => expect(isOpenableLink(url)).toBe(want));

  it.each([
    ['/v1/media/artifacts/0b6b8c1e-1111-4222-8333-444455556666/output.mp4', false, true],
    ['/v1/media/artifacts/0b6b8c1e-1111-1222-8333-444455556666/output.mp4', false, false],
    ['/v1/media/artifacts/0B6B8C1E-1111-4222-8333-444455556666/output.mp4', false, false],
    ['/v1/talking/assets/0b6b8c1e-1111-1222-8333-444455556666/content', false, false],
    ['/v1/talking/assets/0b6b8c1e-1111-1222-8333-444455556666/content', true, true],
    ['/v1/drama/cloud/assets/0b6b8c1e-1111-1222-8333-444455556666/playback-content', true, true],
    ['/v1/drama/assets/../../etc/passwd', true, false],
  ])('%s (media routes %s) native: %s', (path, media, want) => expect(isNativeArtifactPath(path, media)).toBe(want));
});
