import { describe, expect, it } from 'vitest';
import { editPatch, parseRunStart } from './automationApi';
import { mayHaveActed } from '../../api/errors';
import { cronFromForm, FREQUENCIES, parseTime, readSchedule, writeCron, type Days } from './schedule';

describe('the schedule form', () => {
  it.each([
    ['08:00', '*', '0 8 * * *'],
    ['09:00', '1-5', '0 9 * * 1-5'],
    ['17:30', '5', '30 17 * * 5'],
    ['00:05', '0,6', '5 0 * * 0,6'],
    ['23:59', '0', '59 23 * * 0'],
  ])('%s %s is %s', (time, days, cron) => expect(cronFromForm(time, days as Days)).toBe(cron));

  it.each(['8:00', '24:00', '12:60', '12:5', ' 12:00', '12:00 ', '1200', '', 'aa:bb'])('refuses the time %j', (time) => {
    expect(parseTime(time)).toBeNull();
    expect(cronFromForm(time, '*')).toBeNull();
  });

  it('reads back every form it writes', () => {
    for (const { days } of FREQUENCIES) {
      const cron = cronFromForm('07:45', days)!;
      expect(writeCron(readSchedule(cron)!)).toBe(cron);
    }
  });

  it.each(['0 9 * * 1,3', '0 9 * * 8', '0 9 * 1 *', '0 9 * * 1-3', '*/15 9 * * *', '0 9 * * * *', 'x 9 * * *', ''])(
    'keeps %j as it is on save',
    (cron) => {
      expect(readSchedule(cron)).toBeNull();
      expect(editPatch({ title: 't', instructions: 'i' }, null)).not.toHaveProperty('cron');
    },
  );
});

describe('parseRunStart', () => {
  const base = { ok: true, request_id: 'req-1', prompt: 'Do it', model: 'm', run_id: 'r1', workspace: '/w', agent: 'cowork' };
  it.each([
    [{ ...base, task_session_id: 'a', run_session_id: 'b', session_id: 'c' }, 'a'],
    [{ ...base, run_session_id: 'b', session_id: 'c' }, 'b'],
    [{ ...base, session_id: 'c' }, 'c'],
  ])('takes the session in order %#', (body, session) => expect(parseRunStart(body).sessionId).toBe(session));

  it.each([
    [{ ...base, request_id: undefined, session_id: 'c' }, 'The automation response is missing its prompt identity.'],
    [{ ...base, request_id: '', session_id: 'c' }, 'The automation response is missing its prompt identity.'],
    [{ ok: false }, 'Could not start this automation.'],
    [{ ok: false, error: 'Busy' }, 'Busy'],
    [[], 'Could not start this automation.'],
  ])('refuses %j', (body, message) => expect(() => parseRunStart(body)).toThrow(message));

  // An answer that says no made no run; one that cannot be read may have made one.
  it.each([
    [{ ok: false, error: 'Busy' }, false],
    [{ ok: false }, false],
    // A no that names a conflict (the run under this request may be under way already) is no refusal.
    [{ ok: false, status: 409, error: 'A run is already under way' }, true],
    [{ ...base, request_id: '', session_id: 'c' }, true],
    [[], true],
  ])('after %j a run may have been made: %s', (body, may) => {
    let error: unknown;
    try {
      parseRunStart(body);
    } catch (e) {
      error = e;
    }
    expect(mayHaveActed(error)).toBe(may);
  });
});
