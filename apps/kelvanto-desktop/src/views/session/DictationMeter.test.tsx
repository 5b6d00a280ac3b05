// @vitest-environment jsdom
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { LocaleProvider } from '../../i18n/LocaleContext';
import { DictationMeter } from './DictationMeter';

describe('the recording meter', () => {
  afterEach(() => {
    cleanup();
    delete (window as { __KELVANTO_BRIDGE__?: unknown }).__KELVANTO_BRIDGE__;
  });

  // Hidden: the frame is under the failure screen, whose own keys are not meant for the recording.
  it.each([
    ['shown cancels the recording', false, true],
    ['hidden under the failure screen leaves the recording running', true, false],
  ])('Escape while the meter is %s', async (_name, hidden, cancels) => {
    const invoke = vi.fn(async (_name: string) => null);
    (window as { __KELVANTO_BRIDGE__?: unknown }).__KELVANTO_BRIDGE__ = { invoke };
    const onCancelled = vi.fn();
    render(<LocaleProvider><div hidden={hidden}><DictationMeter onCancelled={onCancelled} /></div></LocaleProvider>);
    await act(async () => {
      fireEvent.keyDown(document, { key: 'Escape' });
    });
    expect(invoke.mock.calls.some(([name]) => name === 'cancel_dictation')).toBe(cancels);
    expect(onCancelled).toHaveBeenCalledTimes(cancels ? 1 : 0);
  });
});
