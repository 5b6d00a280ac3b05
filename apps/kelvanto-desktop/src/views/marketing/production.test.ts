import { describe, expect, it } from 'vitest';
import { ProductRequestError } from '../../api/errors';
import {
  acceptPlanEvent,
  intakeGaps,
  parseFilmMaps,
  parseGuidance,
  parseIntake,
  parsePosterPreview,
  posterFailure,
  POSTER_ACCESS,
  POSTER_CHANGED,
  POSTER_UNREADABLE,
} from './production';

const RECEIPT = '0f8fad5b-d9cb-469f-a165-70867728950e';

describe('plan events', () => {
  const base = { receipt_id: RECEIPT, session_id: 's1', state: 'running', progress: 50 };
  it.each([
    ['the tracked receipt and conversation', base, { state: 'running', progress: 50 }],
    ['another receipt', { ...base, receipt_id: '1f8fad5b-d9cb-469f-a165-70867728950e' }, null],
    ['an upper-case receipt text', { ...base, receipt_id: RECEIPT.toUpperCase() }, null],
    ['a receipt of the wrong length', { ...base, receipt_id: RECEIPT.slice(1) }, null],
    ['another conversation', { ...base, session_id: 's2' }, null],
    ['no state', { ...base, state: '' }, null],
    ['progress out of range, clamped', { ...base, progress: 140 }, { state: 'running', progress: 100 }],
    ['progress missing', { ...base, progress: 'half' }, { state: 'running', progress: 0 }],
    ['not an object', 'running', null],
  ])('%s', (_name, event, expected) => {
    expect(acceptPlanEvent(event, RECEIPT, 's1')).toEqual(expected);
  });
});

describe('poster archives', () => {
  it.each([
    [409, POSTER_CHANGED],
    [401, POSTER_ACCESS],
    [403, POSTER_ACCESS],
    [503, POSTER_ACCESS],
    [500, POSTER_UNREADABLE],
    [404, POSTER_UNREADABLE],
  ])('a %i answer reads as its sentence', (status, sentence) => {
    expect(posterFailure(new ProductRequestError({ status, message: 'x' }))).toBe(sentence);
  });

  it('reads a transport failure as unreadable files', () => {
    expect(posterFailure(new TypeError('Failed to fetch'))).toBe(POSTER_UNREADABLE);
  });

  it.each([
    ['no version', { channels: [], fingerprint: 'fp' }],
    ['a fractional version', { channels: [], version: 1.5, fingerprint: 'fp' }],
    ['no fingerprint', { channels: [], version: 1 }],
    ['no channel list', { version: 1, fingerprint: 'fp' }],
  ])('refuses a preview with %s', (_name, body) => {
    expect(() => parsePosterPreview(body)).toThrow(POSTER_UNREADABLE);
  });

  it('keeps the version and fingerprint it read, to save against them', () => {
    const read = parsePosterPreview({ channels: [{ id: 'main', width: 1080, height: 1440, layers: ['title', 3] }], version: 4, fingerprint: 'fp-4' });
    expect(read).toEqual({ channels: [{ id: 'main', width: 1080, height: 1440, layers: ['title'] }], version: 4, fingerprint: 'fp-4' });
  });
});

describe('the short-video intake', () => {
  const complete = { title: '早间新闻预告', platform: 'douyin', seconds: '30', brief: '介绍节目亮点' };
  it.each([
    ['a complete draft', complete, []],
    ['a blank title', { ...complete, title: '  ' }, ['Title']],
    ['too short', { ...complete, seconds: '4' }, ['Duration (5–180 seconds)']],
    ['too long', { ...complete, seconds: '181' }, ['Duration (5–180 seconds)']],
    ['not a whole number', { ...complete, seconds: '30.5' }, ['Duration (5–180 seconds)']],
    ['nothing filled in', { title: '', platform: '', seconds: '', brief: '' }, ['Title', 'Platform', 'Duration (5–180 seconds)', 'Brief']],
  ])('%s', (_name, draft, gaps) => {
    expect(intakeGaps(draft)).toEqual(gaps);
  });

  it.each([
    ['no intake', {}],
    ['no draft', { intake: { submittedRevision: null } }],
    ['a text revision', { intake: { draft: {}, submittedRevision: '1' } }],
  ])('refuses an answer with %s', (_name, body) => {
    expect(() => parseIntake(body)).toThrow('Invalid short-video intake response');
  });

  it('reads a submitted draft', () => {
    expect(parseIntake({ intake: { draft: { title: 'A', seconds: 30 }, submittedRevision: 2 } })).toEqual({
      draft: { title: 'A', platform: '', seconds: '', brief: '' },
      submittedRevision: 2,
    });
  });
});

describe('film maps and guidance', () => {
  it('drops maps without an id and unusable durations', () => {
    expect(parseFilmMaps({ maps: [{ id: 'a', title: '开场', seconds: 3 }, { title: 'no id' }, { id: 'b', seconds: -1 }] })).toEqual([
      { id: 'a', title: '开场', seconds: 3 },
      { id: 'b', title: 'b', seconds: null },
    ]);
  });

  it.each([
    ['nothing pending', { guidance: { pending: null } }, null],
    ['a question', { guidance: { pending: { callId: 'c1', question: '平台？', options: ['douyin', 7] } } }, { callId: 'c1', question: '平台？', options: ['douyin'] }],
  ])('%s', (_name, body, expected) => {
    expect(parseGuidance(body)).toEqual(expected);
  });

  it.each([
    ['no guidance', {}],
    ['a question without a call id', { guidance: { pending: { question: '?' } } }],
  ])('refuses %s', (_name, body) => {
    expect(() => parseGuidance(body)).toThrow('Invalid guidance response');
  });
});
