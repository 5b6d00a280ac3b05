import { describe, expect, it } from 'vitest';
import { failureSentence } from './failure';

describe('failureSentence', () => {
  it.each([
    ['sidecar_exited', 'The local service exited before it became ready.'],
    ['constructor', undefined],
    ['toString', undefined],
    ['no_such_code', undefined],
  ])('%s', (code, want) => expect(failureSentence(code)).toBe(want));
});
