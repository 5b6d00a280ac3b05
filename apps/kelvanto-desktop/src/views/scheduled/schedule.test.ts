import { describe, expect, it } from 'vitest';
import { describeSchedule, readSchedule, writeCron } from './schedule';

describe('readSchedule', () => {
  it.each([
    ['0 8 * * *', { minute: 0, hour: 8, days: '*' }],
    ['30 17 * * 5', { minute: 30, hour: 17, days: '5' }],
    ['0 9 * * 1-5', { minute: 0, hour: 9, days: '1-5' }],
    ['0 9 * * 6,0', { minute: 0, hour: 9, days: '0,6' }],
    ['0 9 * * 7', { minute: 0, hour: 9, days: '0' }],
    ['0 9 * * 1,3', null],
    ['60 9 * * *', null],
    ['0 24 * * *', null],
    ['0 9 1 * *', null],
    ['*/5 * * * *', null],
    ['0 9 * *', null],
    ['0 9 * * constructor', null],
    ['0 9 * * toString', null],
  ])('%s', (cron, want) => expect(readSchedule(cron)).toEqual(want));

  it('writes back what it reads', () => expect(writeCron(readSchedule('5 7 * * 0,6')!)).toBe('5 7 * * 0,6'));
});

describe('describeSchedule', () => {
  it.each([
    ['0 8 * * *', 'Every day at {time}', { time: '08:00' }],
    ['30 17 * * 5', 'Fridays at {time}', { time: '17:30' }],
    ['0 9 * * 1,3', 'Custom schedule: {cron}', { cron: '0 9 * * 1,3' }],
  ])('%s', (cron, text, vars) => expect(describeSchedule(cron)).toEqual({ text, vars }));
});
