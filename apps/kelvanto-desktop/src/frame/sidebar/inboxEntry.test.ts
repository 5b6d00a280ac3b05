import { describe, expect, it } from 'vitest';
import { attentionTotal, inboxChip } from './inboxEntry';

describe('the Inbox entry', () => {
  it.each([
    [[], 0],
    [[{ attention: 2 }, { attention: 0 }, { attention: 3 }], 5],
    [[{ attention: -1 }, { attention: Number.NaN }, { attention: 1 }], 1],
  ])('%j needs the user %i times', (sessions, total) => expect(attentionTotal(sessions)).toBe(total));

  it.each([
    [0, 'Inbox', {}],
    [4, 'Inbox — {count} items need you', { count: 4 }],
  ])('with %i waiting the chip reads %s', (attention, template, values) => expect(inboxChip(attention)).toEqual({ template, values }));
});
