import { describe, expect, it } from 'vitest';
import { segmentTitle } from './TalkingProduction';

// Clips whose segment left the storyboard were all "Segment 0", their files named alike.
describe('the title of a finished clip', () => {
  const storyboard = [{ id: 'seg-a' }, { id: 'seg-b' }];
  it.each<[string, string, [string, Record<string, string | number>]]>([
    ['the first segment', 'seg-a', ['Segment {number}', { number: 1 }]],
    ['the second segment', 'seg-b', ['Segment {number}', { number: 2 }]],
    ['a segment taken out', '3f9c2b7e-1111-2222', ['Removed segment {id}', { id: '3f9c2b7e' }]],
    ['another taken out', 'a1b2/../c3', ['Removed segment {id}', { id: 'a1b2c3' }]],
    ['one without an id', '', ['Removed segment {id}', { id: '?' }]],
  ])('%s', (_name, id, want) => {
    expect(segmentTitle(storyboard, id)).toEqual(want);
  });
});
