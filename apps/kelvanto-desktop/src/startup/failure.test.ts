import { describe, expect, it } from 'vitest';
import { diagnosticsText, failureSentence, fallbackFailure } from './failure';

describe('failureSentence', () => {
  it.each([
    ['sidecar_exited', 'The local service exited before it became ready.'],
    ['constructor', undefined],
    ['toString', undefined],
    ['no_such_code', undefined],
  ])('%s', (code, want) => expect(failureSentence(code)).toBe(want));
});

describe('diagnosticsText', () => {
  it('copies the detail without the credentials it quotes', () => {
    const text = diagnosticsText({ ...fallbackFailure(null, 'x'), detail: 'spawn failed: Authorization: Basic dXNlcjpwYXNz' });
    expect(text).toContain('detail=spawn failed: [redacted]');
    expect(text).not.toContain('dXNlcjpwYXNz');
  });
});
