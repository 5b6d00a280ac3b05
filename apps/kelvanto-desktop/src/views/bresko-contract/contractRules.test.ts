import { describe, expect, it } from 'vitest';
import { MAX_DOWNLOAD_BYTES, THIS_PAGE, acceptedMessage, checkDownload, draftLink, followFrame, frameUrl, lostCreationMade, readCreations, readTab, systemOrigin } from './contractRules';

describe('messages from the contract frame', () => {
  const frame = { name: 'frame window' };
  const other = { name: 'another window' };
  const origin = 'https://contracts.example';
  it.each([
    ['its origin and window', origin, frame, { type: 'bresko-contract:tab', tab: 'review' }, true],
    ['another origin', 'https://evil.example', frame, { type: 'bresko-contract:tab' }, false],
    ['another window of the same origin', origin, other, { type: 'bresko-contract:tab' }, false],
    ['no window', origin, null, { type: 'bresko-contract:tab' }, false],
    ['a foreign message type', origin, frame, { type: 'other:tab' }, false],
    ['a text', origin, frame, 'bresko-contract:tab', false],
    ['an array', origin, frame, [{ type: 'bresko-contract:tab' }], false],
  ])('%s', (_name, from, source, data, accepted) => {
    expect(acceptedMessage({ origin: from, source, data }, origin, frame) !== null).toBe(accepted);
  });

  it('accepts nothing before the frame has an origin', () => {
    expect(acceptedMessage({ origin: 'null', source: frame, data: { type: 'bresko-contract:tab' } }, null, frame)).toBeNull();
  });
});

describe('download requests', () => {
  const bytes = (n: number) => new ArrayBuffer(n);
  it.each([
    ['a file', { requestId: 'r1', fileName: 'lease.docx', bytes: bytes(10) }, true],
    ['255 characters of name', { requestId: 'r1', fileName: 'a'.repeat(251) + '.pdf', bytes: bytes(1) }, true],
    ['a 300-character name', { requestId: 'r1', fileName: 'a'.repeat(300), bytes: bytes(10) }, false],
    ['an empty name', { requestId: 'r1', fileName: '', bytes: bytes(10) }, false],
    ['no bytes', { requestId: 'r1', fileName: 'a.pdf', bytes: bytes(0) }, false],
    ['bytes as an array', { requestId: 'r1', fileName: 'a.pdf', bytes: [1, 2] }, false],
    ['a 101-character request id', { requestId: 'r'.repeat(101), fileName: 'a.pdf', bytes: bytes(1) }, false],
  ])('%s', (_name, data, ok) => {
    expect(checkDownload(data).ok).toBe(ok);
  });

  it('refuses 65 MiB and takes 64 MiB', () => {
    expect(checkDownload({ requestId: 'r', fileName: 'a.pdf', bytes: new ArrayBuffer(MAX_DOWNLOAD_BYTES) }).ok).toBe(true);
    expect(checkDownload({ requestId: 'r', fileName: 'a.pdf', bytes: new ArrayBuffer(65 * 1024 * 1024) })).toEqual({ ok: false, requestId: 'r' });
  });
});

describe('approval draft links', () => {
  const system = 'https://contracts.example';
  it.each([
    ['https://contracts.example/approval-form?runId=run_42-a', true],
    ['https://contracts.example/approval-form/?runId=' + 'a'.repeat(128), true],
    ['https://CONTRACTS.example:443/approval-form?runId=r1', true],
    ['https://contracts.example/approval-form?runId=' + 'a'.repeat(129), false],
    ['https://contracts.example/approval-form?runId=run%2042', false],
    ['https://contracts.example/approval-form?runId=run.42', false],
    ['https://contracts.example/approval-form?runId=', false],
    ['https://contracts.example/other?runId=run42', false],
    ['https://phish.example/approval-form?runId=run42', false],
    ['https://contracts.example.phish.example/approval-form?runId=run42', false],
    ['http://contracts.example/approval-form?runId=run42', false],
    ['https://contracts.example:8443/approval-form?runId=run42', false],
    ['javascript:alert(1)//approval-form?runId=a', false],
  ])('%s', (link, shown) => {
    expect(draftLink(link, system) !== null).toBe(shown);
  });

  it('knows the system only by an http(s) page address', () => {
    expect(systemOrigin('https://contracts.example/workspace?lang=zh')).toBe(system);
    expect(systemOrigin('http://localhost:4100/contract-workspace/')).toBe('http://localhost:4100');
    expect(systemOrigin('ftp://contracts.example/')).toBeNull();
    expect(systemOrigin('not an address')).toBeNull();
  });
});

describe('tabs', () => {
  it.each([
    ['drafting', 'lawyer', 'review'],
    ['drafting', 'business', 'drafting'],
    ['library', 'lawyer', 'library'],
  ] as const)('%s for a %s shows %s', (tab, role, shown) => {
    expect(followFrame(tab, role)).toBe(shown);
  });

  it.each([
    ['review', 'review'],
    ['bogus', 'drafting'],
    [null, 'drafting'],
  ])('stored %j reads as %s', (stored, tab) => {
    expect(readTab(stored)).toBe(tab);
  });

  it('adds the module of the tab to the page address', () => {
    expect(frameUrl('https://contracts.example/workspace?lang=zh', 'review')).toBe('https://contracts.example/workspace?lang=zh&module=contractReview');
    expect(frameUrl('https://contracts.example/workspace?module=x', 'settings')).toBe('https://contracts.example/workspace?module=enterpriseSettings');
    expect(frameUrl('https://contracts.example/', 'entry')).toBeNull();
    expect(frameUrl('file:///etc/passwd', 'drafting')).toBeNull();
  });
});

describe('what a lost creation made', () => {
  const now = 1_000_000_000;
  const list = (...ids: string[]) => ids.map((taskId) => ({ taskId }));
  // Our creation's list was read at now - 5 s and again now; `stored` is what the windows keep.
  it.each([
    ['the new task, with no other creation about', {}, ['t-2']],
    ['nothing, when the new task is one another window was answered with', { claimed: ['t-2'] }, []],
    ['no answer while another window waits for its own', { open: [{ id: 'other', at: now - 3000, end: null }] }, null],
    ['the new task, when the other creation had ended before ours began', { open: [{ id: 'other', at: now - 9000, end: now - 8000 }] }, ['t-2']],
    ['the new task, when the other creation was left open by a window closed long ago', { open: [{ id: 'other', at: now - 11 * 60_000, end: null }] }, ['t-2']],
    ['the new task, whatever our own creation left', { open: [{ id: 'mine', at: now - 5000, end: now - 1000 }] }, ['t-2']],
    ['unreadable keeping as none', 'garbage', ['t-2']],
  ])('is %s', (_case, stored, made) => {
    expect(lostCreationMade(list('t-1'), list('t-1', 't-2'), readCreations(stored, now), 'mine', now - 5000, now)).toEqual(made);
  });

  // A creation still at work in another page counts as at work only while that page shows its
  // mark fresh: a page gone (its program ended without unloading it) ended it when last seen.
  it.each([
    ['at work, its page seen a second ago', 'other-page', { 'other-page': now - 1000 }, null],
    ['ended when its page was last seen, that page silent since', 'other-page', { 'other-page': now - 31_000 }, now - 31_000],
    ['ended when it began, its page unmarked', 'other-page', {}, now - 60_000],
    ['at work in this page, whatever is marked', THIS_PAGE, {}, null],
  ])('a creation of another page is %s', (_case, page, seen, end) => {
    const stored = { open: [{ id: 'other', at: now - 60_000, end: null, page }] };
    expect(readCreations(stored, now, seen).open).toEqual([{ id: 'other', at: now - 60_000, end, page }]);
  });

  // The program killed and started again within 30 s leaves its page's mark fresh: a creation sent
  // in another start of the program ended all the same, and so did one of another load of the page
  // in this start (reloaded, or loaded again after its web process ended: the desktop shows one
  // page of a start at a time). Where either start is unnamed (a page outside the desktop, a
  // record of an earlier version) only the mark tells.
  it.each([
    ['ended when its page was last seen, sent in an earlier start of the program', 'start-1', 'start-2', now - 1000],
    ['ended when its page was last seen, sent by an earlier load of the page in this start', 'start-2', 'start-2', now - 1000],
    ['at work, its start unnamed', undefined, 'start-2', null],
    ['at work, this start unnamed', 'start-1', undefined, null],
  ])('a creation of another page seen a second ago is %s', (_case, sentIn, start, end) => {
    const creation = { id: 'other', at: now - 60_000, end: null, page: 'other-page', ...(sentIn === undefined ? {} : { start: sentIn }) };
    expect(readCreations({ open: [creation] }, now, { 'other-page': now - 1000 }, start).open).toEqual([{ ...creation, end }]);
  });

  it('cannot be told without both lists', () => {
    expect(lostCreationMade(null, list('t-1'), readCreations({}, now), 'mine', 0, now)).toBeNull();
    expect(lostCreationMade(list(), null, readCreations({}, now), 'mine', 0, now)).toBeNull();
  });
});
