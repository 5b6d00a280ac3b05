import { describe, expect, it, vi } from 'vitest';
import { PageEvents } from './pageEvents';

describe('PageEvents', () => {
  it('delivers an event with its detail to every listener of that name only', () => {
    const events = new PageEvents();
    const account = vi.fn();
    const roots = vi.fn();
    events.on('kelvanto:account-changed', account);
    events.on('kelvanto:roots-changed', roots);
    events.emit('kelvanto:account-changed', 'policy');
    expect(account).toHaveBeenCalledWith('policy');
    expect(roots).not.toHaveBeenCalled();
  });

  it('stops delivering after unsubscribe, and a throwing listener does not stop the rest', () => {
    const events = new PageEvents();
    const seen: string[] = [];
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const off = events.on('kelvanto:automations-changed', () => seen.push('first'));
    events.on('kelvanto:automations-changed', () => {
      throw new Error('broken view');
    });
    events.on('kelvanto:automations-changed', () => seen.push('third'));
    events.emit('kelvanto:automations-changed');
    off();
    events.emit('kelvanto:automations-changed');
    expect(seen).toEqual(['first', 'third', 'third']);
    expect(error).toHaveBeenCalledTimes(2);
    error.mockRestore();
  });
});
