// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { startPageAfresh } from '../../api/keptRequest';
import { keepFirstSent } from './localState';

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
