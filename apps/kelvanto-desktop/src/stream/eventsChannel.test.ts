import { describe, expect, it } from 'vitest';
import { canvasChange } from './eventsChannel';

describe('canvasChange', () => {
  it.each([
    [{ id: 'c1', revision: 3, requestId: 'r1' }, { id: 'c1', revision: 3, requestId: 'r1' }],
    [{ id: 'c1', revision: 1 }, { id: 'c1', revision: 1, requestId: '' }],
    [{ id: 'c1', revision: 0, requestId: 'r1' }, null],
    [{ id: 'c1', revision: 2.5 }, null],
    [{ id: '', revision: 2 }, null],
    [{ revision: 2 }, null],
  ])('%j', (data, expected) => expect(canvasChange(data)).toEqual(expected));
});
