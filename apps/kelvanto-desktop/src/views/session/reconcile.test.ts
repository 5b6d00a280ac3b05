import { describe, expect, it } from 'vitest';
import { restoreItems, type Item } from './conversationState';
import { reconcileItems } from './reconcile';

const user = (text: string, requestId?: string): Item => ({ kind: 'user', id: `lu-${text}-${requestId ?? ''}`, text, ...(requestId ? { requestId } : {}) });
let n = 0;
const answer = (text: string, streaming = false): Item => ({ kind: 'assistant', id: `la${(n += 1)}`, text, reasoning: '', streaming });
const step: Item = { kind: 'tool', id: 'c9', name: 'web_search', summary: '', target: '', done: false, status: '', preview: '', hidden: false };
const stored = (...m: Array<[string, string, string?]>) => restoreItems(m.map(([role, text, request_id]) => ({ role, text, ...(request_id ? { request_id } : {}) })));
// Each item once, by its words (a joined message keeps the words as typed here).
const texts = (items: Item[]) => items.map((i) => ('text' in i && i.text !== undefined ? i.text.trim() : i.kind));

// Text is the last way to tell two items apart: the same words in two rounds are two items, and
// the same words spaced otherwise are one.
describe('reconciling by words', () => {
  it.each([
    {
      name: 'an answer the same as an earlier round\'s, not stored yet',
      live: [user('ok', 'r1'), answer('Done.'), user('ok', 'r2'), answer('Done.'), step],
      stored: stored(['user', 'ok', 'r1'], ['assistant', 'Done.'], ['user', 'ok', 'r2']),
      want: ['ok', 'Done.', 'ok', 'Done.', 'tool'],
    },
    {
      name: 'the same, stored without request ids',
      live: [user('ok', 'r1'), answer('Done.'), user('ok', 'r2'), answer('Done.'), step],
      stored: stored(['user', 'ok'], ['assistant', 'Done.'], ['user', 'ok']),
      want: ['ok', 'Done.', 'ok', 'Done.', 'tool'],
    },
    {
      name: 'an answer that begins an earlier round\'s answer',
      live: [user('Save it', 'r1'), answer('Done. The file is saved.'), user('And the copy', 'r2'), answer('Done.'), step],
      stored: stored(['user', 'Save it', 'r1'], ['assistant', 'Done. The file is saved.'], ['user', 'And the copy', 'r2']),
      want: ['Save it', 'Done. The file is saved.', 'And the copy', 'Done.', 'tool'],
    },
    {
      name: 'a connector\'s input stored with its spacing trimmed',
      live: [user('Tides?\n'), answer('The tides are')],
      stored: stored(['user', 'Tides?', 'conn-7'], ['assistant', 'The tides are driven by the moon.']),
      want: ['Tides?', 'The tides are driven by the moon.'],
    },
    {
      name: 'two connector inputs alike in two rounds, the first spaced otherwise',
      live: [user(' ok'), answer('Yes.'), user('ok'), answer('Ye')],
      stored: stored(['user', 'ok'], ['assistant', 'Yes.'], ['user', 'ok'], ['assistant', 'Yes again.']),
      want: ['ok', 'Yes.', 'ok', 'Yes again.'],
    },
    {
      name: 'a cut-off answer beside its whole form spaced otherwise',
      live: [user('Tides?', 'r1'), answer('The tides  are'), answer('The tides are driven by the moon.')],
      stored: stored(['user', 'Tides?', 'r1'], ['assistant', 'The tides are driven by the moon.']),
      want: ['Tides?', 'The tides are driven by the moon.'],
    },
  ])('$name', ({ live, stored: s, want }) => {
    expect(texts(reconcileItems(live, s, [], true))).toEqual(want);
  });

  it('a long thread is joined whole, each item once', () => {
    const rounds = Array.from({ length: 400 }, (_, i) => i);
    const live = rounds.flatMap((i) => [user('ok', `r${i}`), answer(i % 2 ? 'Done.' : `Done ${i}.`)]);
    const s = stored(...rounds.flatMap((i): Array<[string, string, string?]> => [['user', 'ok', `r${i}`], ['assistant', i % 2 ? 'Done.' : `Done ${i}.`]]));
    const joined = reconcileItems(live, s, [], true);
    expect(texts(joined)).toEqual(texts(s));
  });
});
