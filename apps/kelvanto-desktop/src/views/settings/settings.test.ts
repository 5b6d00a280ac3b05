import { describe, expect, it } from 'vitest';
import { downloadPercent, type DictationStatus } from '../../native/dictation';
import { parsePlan, previewShown } from '../../native/organizer';
import { passwordOutcome, passwordProblem } from './password';
import { resolveTab, visibleTabs, type TabContext } from './tabs';
import { searchFaq } from './faq';

describe('settings tabs', () => {
  const cases: Array<[string, TabContext, string[]]> = [
    ['desktop, defaults', { desktop: true, skillAuthoring: true, personas: false },
      ['appearance', 'usage', 'office', 'computer', 'skills', 'plugins', 'voice', 'faq']],
    ['browser, defaults', { desktop: false, skillAuthoring: true, personas: false },
      ['appearance', 'usage', 'office', 'computer', 'skills', 'plugins', 'voice', 'memory', 'faq']],
    ['desktop, personas on, skills off', { desktop: true, skillAuthoring: false, personas: true },
      ['appearance', 'usage', 'office', 'computer', 'plugins', 'voice', 'personas', 'faq']],
  ];
  it.each(cases)('%s', (_name, context, expected) => {
    expect(visibleTabs(context)).toEqual(expected);
  });

  const desktop = visibleTabs({ desktop: true, skillAuthoring: true, personas: false });
  it.each([
    ['personas', 'appearance'],
    ['memory', 'appearance'],
    ['no-such-tab', 'appearance'],
    [undefined, 'appearance'],
    ['voice', 'voice'],
    ['faq', 'faq'],
  ])('request %s lands on %s', (requested, expected) => {
    expect(resolveTab(requested, desktop)).toBe(expected);
  });
});

describe('password change', () => {
  it.each([
    ['signed out', 200, { ok: true, signed_in: false, account: null, local_user_id: null }, 'changed'],
    ['still signed in', 200, { ok: true, signed_in: true }, 'unconfirmed'],
    ['account left in the answer', 200, { ok: true, signed_in: false, account: { id: 'a' }, local_user_id: null }, 'unconfirmed'],
    ['local user missing rather than null', 200, { ok: true, signed_in: false, account: null }, 'unconfirmed'],
    ['ok false', 200, { ok: false, signed_in: false, account: null, local_user_id: null }, 'unconfirmed'],
    ['not JSON', 200, null, 'unconfirmed'],
    ['account changed', 409, { code: 'KELVANTO_PRODUCT_API_FAILURE' }, 'account-changed'],
    ['other conflict', 409, { error: 'Busy.' }, 'failed'],
    ['refused', 403, { ok: false, error: 'The current password is not correct.' }, 'failed'],
    ['answer lost', 0, null, 'unconfirmed'],
    ['failed after it may have acted', 500, { error: 'Internal error' }, 'unconfirmed'],
    ['gateway timeout', 504, {}, 'unconfirmed'],
    ['request timeout', 408, {}, 'unconfirmed'],
  ])('%s', (_name, status, body, kind) => {
    expect(passwordOutcome(status as number, body).kind).toBe(kind);
  });

  it('shows the unconfirmed and refusal texts', () => {
    expect(passwordOutcome(200, { ok: true, signed_in: true })).toEqual({ kind: 'unconfirmed', message: 'Password change outcome is unconfirmed.' });
    expect(passwordOutcome(403, { error: 'Wrong.' })).toEqual({ kind: 'failed', message: 'Wrong.' });
  });

  it.each([
    ['', 'long-enough-1', 'Enter your current password.'],
    ['old-password', 'short', 'The new password must have at least 10 characters.'],
    ['same-password-1', 'same-password-1', 'The new password must differ from the current one.'],
    ['old-password', 'brand-new-pass', null],
  ])('checks %j → %j', (current, next, problem) => {
    expect(passwordProblem(current, next)).toBe(problem);
  });
});

describe('organizer preview', () => {
  it('shows the first eight items and counts the rest', () => {
    const items = Array.from({ length: 11 }, (_, i) => ({ source: `/home/u/Desktop/file${i}.pdf`, category: 'Documents', status: i === 0 ? 'conflict' : 'ready' }));
    const plan = parsePlan({ plan_id: 'p1', ready_count: 10, conflict_count: 1, skipped_count: 2, items });
    const { shown, more } = previewShown(plan);
    expect(shown.map((i) => i.name)).toEqual(Array.from({ length: 8 }, (_, i) => `file${i}.pdf`));
    expect(shown[0]!.status).toBe('conflict');
    expect(more).toBe(3);
  });

  it('refuses a preview without a plan id', () => {
    expect(() => parsePlan({ ready_count: 1 })).toThrow('Could not preview this folder.');
  });
});

describe('voice download progress', () => {
  const status = { model_bytes: 200 } as DictationStatus;
  it.each([
    [50, 100, null, 50],
    [100, 100, null, 100],
    [150, 100, null, 100],
    [50, 0, status, 25],
    [1, 3, null, 33],
    [0, 0, null, 0],
  ])('%d of %d', (downloaded, total, last, percent) => {
    expect(downloadPercent(downloaded, total, last)).toBe(percent);
  });
});

describe('FAQ search', () => {
  it.each([
    ['', '', 6],
    ['organizer', '', 1],
    ['', 'Files', 2],
    ['keys', 'Files', 0],
  ])('%j in %j', (query, topic, count) => {
    expect(searchFaq(query, topic)).toHaveLength(count);
  });
});
