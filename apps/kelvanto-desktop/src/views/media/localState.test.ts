// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { keptId, readKeptRecord, startPageAfresh, writeKeptRecord } from '../../api/keptRequest';
import { adoptPendingCompose, COMPOSES_KEY, DRAMA_REQUESTS_KEY, keepFirstSent, readPendingCompose } from './localState';

describe('what a request was first sent with', () => {
  // Kept on this computer beside the ids: a page loaded afresh still knows it.
  it('keeps the first for each request, across a fresh page, and only the latest two hundred of an owner', () => {
    localStorage.clear();
    expect(keepFirstSent('drama:d1', 'req-1', '3', 'a')).toBe('3');
    startPageAfresh();
    expect(keepFirstSent('drama:d1', 'req-1', '4', 'a')).toBe('3');
    expect(keepFirstSent('drama:d2', 'req-1', '4', 'a')).toBe('4');
    expect(keepFirstSent('drama:d1', 'req-1', '5', 'b')).toBe('5');
    for (let n = 2; n <= 201; n += 1) keepFirstSent('drama:d1', `req-${n}`, '6', 'a');
    expect(keepFirstSent('drama:d1', 'req-2', '7', 'a')).toBe('6');
    expect(keepFirstSent('drama:d1', 'req-1', '7', 'a')).toBe('7');
  });
});

// A film compose an earlier version of the page kept in its own record (beside the film's kept id)
// is taken over by the film's kept order once, so the next press sends the same receipt; an order
// kept since with a compose of its own is left alone.
describe('a film compose kept by an earlier version', () => {
  const film = { store: COMPOSES_KEY, kind: 'd1', key: 'film', account: '' };
  const compose = (receipt: string) => ({ productionId: 'p1', selections: [{ segmentId: 's1', assetId: 'a1' }], receipt, maximum: 8, film: '' });
  it.each([
    ['no film id kept', () => undefined, 'r-old'],
    ['the film id that version kept beside it', () => writeKeptRecord(COMPOSES_KEY, 'd1', { film: 'id-old' }), 'r-old'],
    ['an order kept since with a compose of its own', () => writeKeptRecord(COMPOSES_KEY, 'd1', { film: { id: 'id-new', receipt: compose('r-new') } }), 'r-new'],
  ])('with %s', (_case, since, receipt) => {
    localStorage.clear();
    startPageAfresh();
    writeKeptRecord(DRAMA_REQUESTS_KEY, 'd1', { clips: {}, compose: { ...compose('r-old'), sending: { page: 'old-page', until: 1 } } });
    since();
    const id = keptId(film);
    adoptPendingCompose('d1', film);
    expect(readPendingCompose(film)?.receipt).toBe(receipt);
    expect(keptId(film)).toBe(id ?? keptId(film));
    expect(keptId(film)).not.toBeNull();
    expect(readKeptRecord(DRAMA_REQUESTS_KEY, 'd1')).toBeUndefined();
  });
});
