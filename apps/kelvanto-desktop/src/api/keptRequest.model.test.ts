// @vitest-environment jsdom
// The kept request and the batches that use it, against a model service that makes and charges
// one thing per request id, under random interleavings of presses (single and batch, again while
// one is on its way), answers delivered, lost, late, refused (by status, or by an answer that says
// no) or never (a reload), list reads that
// fail or that name no request ids (as the drama clip list), account switches and reloads of the page (what is kept on this computer stays). The service
// lists what it made only once it answered it, or later (`catchUp`); saves between presses (`edit`)
// change the revision but not what is ordered; a batch may go as one request (`together`), as the
// drama clips do, and a press of something on its way finds its button waiting. The service
// answers an id it made with what it made. Besides no second charge per intent, every answer that
// reached the page is the page's: none is left held as an order whose outcome is unknown, except one
// answered and not listed within a minute (`wait` lets the minute pass, on the page's clock), which
// is never settled by the wait: only a list that shows it (a read, or "Verify outcome") settles it,
// or the user's "Order again", which knowingly asks for a new one (a confirmation of it cancelled
// asks for nothing: the earlier order stays, and so does the press's intent). A batch sent together may be
// answered without its job ids (`bare`, as the drama clip batch is documented): each item is then
// known as its thing's next item after those listed when it was ordered.
import fc from 'fast-check';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Kept = typeof import('./keptRequest');
type Client = typeof import('./client');
type Errors = typeof import('./errors');

const STORE = 'kelvanto:model-requests:v1';
const THINGS = ['a', 'b', 'c'] as const;
const ACCOUNTS = ['alice', 'bob'] as const;
type Thing = (typeof THINGS)[number];
// `answerUnlisted`: answered, but listed only when the service catches up.
type Fate = 'answer' | 'answerUnlisted' | 'lose' | 'refuse' | 'sayNo';

type Action =
  | { do: 'press'; things: Thing[]; batch: boolean; readFails: boolean; confirmLater?: boolean; together?: boolean; bare?: boolean }
  // A minute passes on the page's clock.
  | { do: 'wait' }
  // "Verify outcome" of a thing whose order is unknown, and "Order again", chosen knowingly.
  | { do: 'verify'; thing: Thing }
  // `confirmLater`: the press after "Order again" asks to confirm, which the user may `cancel`.
  | { do: 'orderAgain'; thing: Thing; confirmLater?: boolean }
  | { do: 'cancel'; pick: number }
  | { do: 'edit' }
  | { do: 'catchUp' }
  | { do: 'confirm'; pick: number }
  // `lost`: an answer lost on the way back; `lags`: an answer the service lists only once it catches up.
  | { do: 'deliver'; pick: number; lost?: boolean; lags?: boolean }
  | { do: 'giveUp' }
  // `byIds`: read as the drama clip list is, by the ids the answers named only (no request ids).
  | { do: 'read'; fails: boolean; byIds?: boolean }
  | { do: 'switch'; account: (typeof ACCOUNTS)[number] }
  | { do: 'reload' }
  | { do: 'leave' }
  // The next actions happen in the other window of the same browser (another load of the page, its
  // own modules, the same local store and account).
  | { do: 'window' };

interface Made { requestId: string; thing: Thing; account: string; listed: boolean }
// A window: the page as loaded in it (a reload loads its modules afresh; `page` counts its loads).
interface Win { kept: Kept; client: Client; errors: Errors; page: number }
// `together`: part of a batch sent as one request, whose refusals the page learns with the whole answer.
interface Waiting { requestId: string; fate: Fate; dead: boolean; together: boolean; go: (answer: Made | null, error: unknown) => void; made: Made | null; win: Win }

// What is ordered: the production and the thing, whatever revision a save made (`revision`).
const scopeOf = (thing: Thing, account: string, _revision = 0) => ({ store: STORE, kind: 'operation', key: JSON.stringify(['production', thing]), account });

async function run(actions: Action[], fates: Fate[]) {
  // Two windows, each the page as loaded: the modules are loaded afresh by a reload, the local store
  // stays; `current` is the one the user acts in.
  let account: string = ACCOUNTS[0];
  const load = async (win: Partial<Win> = {}): Promise<Win> => {
    vi.resetModules();
    const client = await import('./client');
    const errors = await import('./errors');
    const kept = await import('./keptRequest');
    client.setIdentity(account);
    return Object.assign(win, { kept, client, errors, page: (win.page ?? -1) + 1 });
  };
  const wins = [await load(), await load()];
  let current = 0;

  // The service: one thing made and charged per request id.
  const made = new Map<string, Made>();
  const waiting: Waiting[] = [];
  // Per request id: how often it was sent, and how often the service's refusal of it came back.
  const sends = new Map<string, number>();
  const refusals = new Map<string, number>();
  const wrongAccount: string[] = [];
  // The ids whose answer reached a page, the window and load they reached, and for which scope.
  const answeredHere: Array<{ requestId: string; thing: Thing; account: string; win: Win; page: number }> = [];
  let fateAt = 0;
  const post = (win: Win, requestId: string, thing: Thing, asked: string, together = false): Promise<Made | { ok: false; error: string }> => {
    const page = win.page;
    if (win.client.currentIdentity() !== asked) wrongAccount.push(`${thing} asked by ${asked}, sent as ${win.client.currentIdentity()}`);
    const drawn = fates[fateAt++ % fates.length] ?? 'answer';
    // An id it made already is answered with what it made, never refused.
    const fate: Fate = made.has(requestId) && (drawn === 'refuse' || drawn === 'sayNo') ? 'answer' : drawn;
    let item: Made | null = null;
    sends.set(requestId, (sends.get(requestId) ?? 0) + 1);
    if (fate !== 'refuse' && fate !== 'sayNo') {
      item = made.get(requestId) ?? { requestId, thing, account: asked, listed: false };
      made.set(requestId, item);
    }
    return new Promise((resolve, reject) => {
      waiting.push({ requestId, fate, dead: false, together, made: item, win, go: (answer, error) => {
        // Answered on its own: the page has it (a batch sent together has it only once its whole answer comes).
        if (answer && !together) answeredHere.push({ requestId, thing, account: asked, win, page });
        if (answer) resolve(answer);
        else if (error === null) resolve({ ok: false, error: 'Not enough credits.' });
        else reject(error);
      } });
    });
  };
  const list = (who: string) => [...made.values()].filter((m) => m.account === who && m.listed);
  let revision = 0;

  // What the user may expect: a press is a new intent for a thing when no earlier press of it is
  // still being sent and the page has learnt of everything made for it so far (an answer, or a read
  // list). Everything made beyond the intents is a second charge for one intent.
  const intents = new Map<string, number>();
  // Per window, the presses of each thing being sent.
  const pressing = new Map<Win, Map<string, number>>(wins.map((w) => [w, new Map()]));
  const pressingAny = (k: string) => [...pressing.values()].reduce((n, m) => n + (m.get(k) ?? 0), 0);
  const known = new Set<string>();
  // What the user took as known by choosing "Order again", until they cancel the press it made.
  const takenKnowingly = new Set<string>();
  const key = (who: string, thing: Thing) => `${who}/${thing}`;
  const charged = (who: string, thing: Thing) => [...made.values()].filter((m) => m.account === who && m.thing === thing);
  const orderedFromUnread: string[] = [];

  // What a list shows, as the drama clip list is read: each item's id, and for each thing "its n-th
  // item" for every item it lists.
  const nth = (thing: Thing, n: number) => `${thing}#${n}`;
  const shown = (listed: readonly Made[]) => [...listed.map((m) => m.requestId), ...THINGS.flatMap((thing) => listed.filter((m) => m.thing === thing).map((_m, n) => nth(thing, n)))];
  // The list read as the views read it: what it shows made is settled (the lost answer found, unless
  // read `byIds`, as the drama clip list is, which names no request ids).
  const read = (who: string, byIds = false, kept = wins[current]!.kept) => {
    const listed = list(who);
    for (const m of listed) known.add(m.requestId);
    for (const thing of THINGS) {
      if (!byIds) kept.settleFromList(scopeOf(thing, who, revision), listed.filter((m) => m.thing === thing), (m) => m.requestId);
      kept.settleListed(scopeOf(thing, who, revision), shown(listed));
    }
    return listed;
  };

  // A press as the views make it: planned as asked, the list read, then sent; a batch orders only
  // what the list shows unmade; an unread list orders nothing.
  // Confirmation dialogs open: each sends its press once confirmed; cancelled, it sends nothing and
  // the press was no intent (`cancelled` is told).
  const dialogs: Array<{ confirm: () => void; cancel: () => void; win: Win }> = [];
  const press = async (pressed: Thing[], batch: boolean, readFails: boolean, confirmLater = false, together = false, bare = false, knowingly = false, cancelled = () => {}) => {
    // The window pressed in, as loaded now: a reload since leaves this press to the old page.
    const win = wins[current]!;
    const { kept, client, errors } = win;
    const at = win.page;
    const mine = pressing.get(win)!;
    const who = client.currentIdentity();
    // A single thing's button waits while its order is on its way: not pressed at all.
    const things = batch ? pressed : pressed.filter((thing) => !kept.keptOnItsWay(scopeOf(thing, who, revision)));
    const planned = new Map(things.map((thing) => [thing, kept.planKept(scopeOf(thing, who, revision))]));
    const counted: string[] = [];
    for (const thing of things) {
      const k = key(who, thing);
      if (knowingly || (pressingAny(k) === 0 && charged(who, thing).every((m) => known.has(m.requestId) || takenKnowingly.has(m.requestId)))) {
        intents.set(k, (intents.get(k) ?? 0) + 1);
        counted.push(k);
      }
    }
    // Being sent from the press, or, asked to confirm, from the confirmation: a dialog left open
    // sends nothing, and a press meanwhile is a new intent (the dialog's plan is stale by then).
    const start = (thing: Thing) => {
      if (at === win.page) mine.set(key(who, thing), (mine.get(key(who, thing)) ?? 0) + 1);
    };
    const done = (thing: Thing) => {
      if (at === win.page) mine.set(key(who, thing), (mine.get(key(who, thing)) ?? 1) - 1);
    };
    if (!confirmLater) things.forEach(start);
    let listed: Made[] | null = null;
    await Promise.resolve();
    if (!readFails && at === win.page && client.currentIdentity() === who) listed = read(who, false, kept);
    const targets = listed === null ? [] : things.filter((thing) => !batch || !listed.some((m) => m.thing === thing));
    if (!confirmLater) for (const thing of things.filter((x) => !targets.includes(x))) done(thing);
    const sending = [...targets];
    if (confirmLater && targets.length > 0) {
      const confirmed = await new Promise<boolean>((answer) => dialogs.push({ confirm: () => answer(true), cancel: () => answer(false), win }));
      if (!confirmed) {
        for (const k of counted) intents.set(k, intents.get(k)! - 1);
        cancelled();
        return;
      }
      targets.forEach(start);
    }
    const sendOne = (thing: Thing, id: string, inBatch = false) => {
      if (listed === null) orderedFromUnread.push(thing);
      if (at !== win.page) throw new Error('the page was reloaded');
      // Read as the views read answers: one that says no raises its refusal.
      return post(win, id, thing, who, inBatch).then((answer) => errors.unlessRefused(answer));
    };
    // What is on its way as the batch starts, or was made since the press, it leaves out: not being
    // sent by this press.
    const leftAtStart = new Set(targets.filter((thing) => kept.keptOnItsWay(scopeOf(thing, who, revision)) || kept.madeSince(planned.get(thing)!)));
    for (const thing of leftAtStart) {
      sending.splice(sending.indexOf(thing), 1);
      done(thing);
    }
    try {
      if (together) {
        // One request for them all, each with its own kept id; an item the service said no to is refused.
        await kept.sendKeptTogether(targets, (thing) => planned.get(thing)!, async (asked) => {
          const answers = await Promise.allSettled(asked.map(({ item, id }) => sendOne(item, id, true)));
          // One answer for the batch: lost as a whole when any part of it is; else its refusals are learnt with it.
          if (answers.some((a) => a.status === 'rejected' && errors.mayHaveActed(a.reason))) throw new TypeError('Failed to fetch');
          answers.forEach((a, i) => a.status === 'fulfilled' && answeredHere.push({ requestId: asked[i]!.id, thing: asked[i]!.item, account: who, win, page: at }));
          answers.forEach((a, i) => a.status === 'rejected' && refusals.set(asked[i]!.id, (refusals.get(asked[i]!.id) ?? 0) + 1));
          return answers.map((a, i) => ({ id: asked[i]!.id, answer: a.status === 'fulfilled' ? (a.value as Made) : null }));
        }, (answers, thing, id) => {
          const mine = answers.find((a) => a.id === id)?.answer ?? null;
          // Answered without its job id: the thing's next item after those listed at the press.
          const next = nth(thing, (listed ?? []).filter((m) => m.thing === thing).length);
          return { refused: mine === null, listedAs: mine === null ? null : bare ? next : mine.requestId };
        });
      } else {
        await kept.sendEachPlanned(targets, (thing) => planned.get(thing)!, (thing, id) => sendOne(thing, id), (thing) => {
          if (leftAtStart.has(thing)) return;
          sending.splice(sending.indexOf(thing), 1);
          done(thing);
        }, undefined, { listedAs: (answer) => (answer as Made).requestId });
      }
    } catch {
      // Said to the user; what was not sent stays unsent.
    } finally {
      for (const thing of sending) done(thing);
    }
  };

  const settle = () => vi.advanceTimersByTimeAsync(1);
  for (const action of actions) {
    const { kept, client } = wins[current]!;
    switch (action.do) {
      case 'press':
        void press(action.things, action.batch, action.readFails, action.confirmLater, action.together, action.bare);
        break;
      case 'wait':
        await vi.advanceTimersByTimeAsync(kept.LISTED_WITHIN_MS);
        break;
      case 'verify': {
        const who = client.currentIdentity();
        if (kept.keptListedLate(scopeOf(action.thing, who, revision))) await kept.verifyListed(scopeOf(action.thing, who, revision), async () => shown(read(who))).catch(() => undefined);
        break;
      }
      case 'orderAgain': {
        // Asked first, and confirmed: the user knows the earlier order may be charged beside this one,
        // and takes what was made for it so far as known.
        const who = client.currentIdentity();
        if (!kept.orderAgainKnowingly(scopeOf(action.thing, who, revision))) break;
        const taken = charged(who, action.thing).map((m) => m.requestId).filter((id) => !takenKnowingly.has(id));
        for (const id of taken) takenKnowingly.add(id);
        void press([action.thing], false, false, action.confirmLater, false, false, true, () => taken.forEach((id) => takenKnowingly.delete(id)));
        break;
      }
      case 'cancel':
        if (dialogs.length > 0) dialogs.splice(action.pick % dialogs.length, 1)[0]!.cancel();
        break;
      case 'edit':
        revision += 1;
        break;
      case 'catchUp':
        for (const m of made.values()) m.listed = true;
        break;
      case 'confirm':
        if (dialogs.length > 0) dialogs.splice(action.pick % dialogs.length, 1)[0]!.confirm();
        break;
      case 'deliver': {
        const live = waiting.filter((w) => !w.dead);
        if (live.length === 0) break;
        const w = live[action.pick % live.length]!;
        waiting.splice(waiting.indexOf(w), 1);
        // What the service made stays made; only how the page hears of it changes.
        if (w.made && action.lost) w.fate = 'lose';
        else if (w.made && action.lags) w.fate = 'answerUnlisted';
        if (w.fate === 'answer' || w.fate === 'answerUnlisted') {
          // Known made once listed: an answer whose item no list shows yet is still on its way.
          if (w.fate === 'answer') known.add(w.requestId);
          // Listed from its answer on at the soonest: the list may show it now, never before.
          if (w.made && w.fate === 'answer') w.made.listed = true;
          w.go(w.made, null);
        } else if (w.fate === 'lose') w.go(null, new TypeError('Failed to fetch'));
        else {
          if (!w.together) refusals.set(w.requestId, (refusals.get(w.requestId) ?? 0) + 1);
          // Raised as the window that sent it reads its answers.
          w.go(null, w.fate === 'sayNo' ? null : new w.win.errors.ProductRequestError({ status: 402, message: 'Not enough credits.' }));
        }
        break;
      }
      case 'giveUp':
        await vi.advanceTimersByTimeAsync(kept.KEPT_TIME_LIMIT_MS + 1);
        break;
      case 'read':
        if (!action.fails) read(client.currentIdentity(), action.byIds);
        break;
      case 'switch':
        // Signed in for the browser: every window's account.
        account = action.account;
        for (const win of wins) win.client.setIdentity(account);
        break;
      case 'reload': {
        // The page in this window is gone: answers on their way reach nobody, presses being sent
        // stop. The other window goes on.
        const win = wins[current]!;
        await load(win);
        for (const dialog of dialogs.filter((d) => d.win === win)) dialogs.splice(dialogs.indexOf(dialog), 1)[0]!.confirm();
        for (const w of waiting) if (w.win === win) w.dead = true;
        pressing.get(win)!.clear();
        break;
      }
      case 'window':
        current = 1 - current;
        break;
      case 'leave':
        // The views keep nothing of this: the batches and requests live outside them.
        break;
    }
    await settle();
  }
  // Everything still on its way is answered at the end.
  for (const w of waiting.filter((x) => !x.dead)) {
    if (w.fate === 'answer' || w.fate === 'answerUnlisted') w.go(w.made, null);
    else w.go(null, new TypeError('Failed to fetch'));
  }
  const { kept } = wins[current]!;
  await vi.advanceTimersByTimeAsync(kept.KEPT_TIME_LIMIT_MS + 1);
  // An answer that reached a page, in time or late, is the page's: never held as an order whose
  // outcome is unknown (only a reload of its window since, or a list that settled it, lets it go).
  const lostAnswers = answeredHere.filter((a) => a.page === a.win.page && a.win.kept.keptId(scopeOf(a.thing, a.account, revision)) === a.requestId && a.win.kept.keptAnswered(scopeOf(a.thing, a.account, revision)) === null && !a.win.kept.keptListedLate(scopeOf(a.thing, a.account, revision)))
    .map((a) => `${a.account}/${a.thing} answered as ${a.requestId}, held as unknown`);
  // The ids still kept, each with whether every send of it came back refused.
  const keptRefused = ACCOUNTS.flatMap((who) => THINGS.map((thing) => kept.keptId(scopeOf(thing, who, revision)))).filter((id): id is string => id !== null)
    .filter((id) => (sends.get(id) ?? 0) > 0 && (refusals.get(id) ?? 0) >= sends.get(id)!);
  return { made, intents, wrongAccount, orderedFromUnread, charged, keptRefused, lostAnswers };
}

const thingsArb = fc.subarray([...THINGS], { minLength: 1 });
const pressArb = fc.record({ do: fc.constant('press' as const), things: thingsArb, batch: fc.boolean(), readFails: fc.boolean(), confirmLater: fc.boolean(), together: fc.boolean(), bare: fc.boolean() });
const thingArb = fc.constantFrom(...THINGS);
const deliverArb = fc.record({ do: fc.constant('deliver' as const), pick: fc.nat(10), lost: fc.constantFrom(false, false, false, true), lags: fc.constantFrom(false, false, true) });
const action: fc.Arbitrary<Action> = fc.oneof(
  { weight: 4, arbitrary: pressArb },
  { weight: 1, arbitrary: fc.record({ do: fc.constant('edit' as const) }) },
  { weight: 1, arbitrary: fc.record({ do: fc.constant('catchUp' as const) }) },
  { weight: 2, arbitrary: fc.record({ do: fc.constant('confirm' as const), pick: fc.nat(5) }) },
  { weight: 4, arbitrary: deliverArb },
  { weight: 1, arbitrary: fc.record({ do: fc.constant('giveUp' as const) }) },
  { weight: 1, arbitrary: fc.record({ do: fc.constant('read' as const), fails: fc.boolean(), byIds: fc.boolean() }) },
  { weight: 1, arbitrary: fc.record({ do: fc.constant('switch' as const), account: fc.constantFrom(...ACCOUNTS) }) },
  { weight: 1, arbitrary: fc.record({ do: fc.constant('reload' as const) }) },
  { weight: 1, arbitrary: fc.record({ do: fc.constant('leave' as const) }) },
  { weight: 2, arbitrary: fc.record({ do: fc.constant('window' as const) }) },
  { weight: 1, arbitrary: fc.record({ do: fc.constant('wait' as const) }) },
  { weight: 1, arbitrary: fc.record({ do: fc.constant('verify' as const), thing: thingArb }) },
  { weight: 1, arbitrary: fc.record({ do: fc.constant('orderAgain' as const), thing: thingArb, confirmLater: fc.boolean() }) },
  { weight: 1, arbitrary: fc.record({ do: fc.constant('cancel' as const), pick: fc.nat(5) }) },
);
// The orders these faults need, drawn whole so the search meets them often: the same things pressed
// again with a save between, an answer lost and pressed again, an answer coming after a give-up, an
// answer the list shows only later, one coming while a second confirmation is open, the list
// read before that confirmation, an answer still not listed a minute later, verified or pressed
// again, a late answer not listed a minute later pressed again, and a batch answered without its job
// ids pressed again before it is listed. And one the search seldom met by chance: orders of two
// things or more (sent in turn, so one waits its turn behind another's send) answered and not listed
// a minute later, pressed again, and a list that shows them read while the second still waits its
// turn, before the first's answer comes: every step must fall between that press and that answer.
const again = (things: Thing[], batch: boolean, together: boolean, confirmLater = false, bare = false): Action => ({ do: 'press', things, batch, readFails: false, confirmLater, together, bare });
const episode: fc.Arbitrary<Action[]> = fc.record({ things: thingsArb, batch: fc.boolean(), together: fc.boolean(), shape: fc.nat(14), pick: fc.nat(3) }).map(({ things, batch, together, shape, pick }) => {
  const first = again(things, batch, together);
  const deliver = (extra: Partial<Extract<Action, { do: 'deliver' }>> = {}): Action => ({ do: 'deliver', pick, ...extra });
  switch (shape) {
    case 0: return [first, { do: 'edit' }, again(things, batch, together), deliver(), deliver()];
    case 1: return [first, deliver({ lost: true }), again(things, batch, together), deliver()];
    case 2: return [first, { do: 'giveUp' }, deliver(), again(things, batch, together), deliver()];
    case 3: return [first, deliver({ lags: true }), { do: 'edit' }, again(things, batch, together), { do: 'catchUp' }, { do: 'read', fails: false }];
    case 5: return [first, deliver({ lags: true }), { do: 'wait' }, { do: 'read', fails: false }, again(things, batch, together), deliver(), { do: 'catchUp' }, { do: 'read', fails: false }, again(things, batch, together)];
    case 6: return [first, deliver({ lags: true }), { do: 'wait' }, { do: 'verify', thing: things[0]! }, { do: 'catchUp' }, { do: 'verify', thing: things[0]! }, again(things, batch, together), deliver()];
    case 8: return [first, { do: 'giveUp' }, deliver({ lags: true }), { do: 'wait' }, again(things, batch, together), again(things, batch, together), deliver(), deliver({ lost: true })];
    // "Order again" whose confirmation is cancelled: the earlier order stays, pressed again under its id.
    case 9: return [first, ...things.map(() => deliver({ lags: true })), { do: 'wait' }, { do: 'orderAgain', thing: things[0]!, confirmLater: true }, { do: 'cancel', pick: 0 }, again(things, batch, together), deliver(), deliver()];
    // (drawn twice as often: two things or more, sent in turn, as it needs)
    case 4:
    case 10: {
      const two: Thing[] = things.length >= 2 ? things : ['a', 'b'];
      return [again(two, batch, false), deliver({ lags: true }), deliver({ lags: true }), { do: 'wait' }, again(two, batch, false), { do: 'catchUp' }, { do: 'read', fails: false, byIds: pick % 2 === 0 }, deliver(), deliver()];
    }
    // (a batch sent together is answered once every part of it is: one delivery for each thing; a
    // press once all is known is a new intent, which would cover a second charge made before it, so
    // half the time the episode ends before one)
    // Two windows: pressed in the other while the first is sent; pressed there after its answer was
    // lost; and asked in one, ordered in the other (answer lost or given), then confirmed in the first.
    case 12: return [first, { do: 'window' }, again(things, batch, together), deliver(), deliver(), { do: 'window' }, again(things, batch, together), deliver()];
    case 13: return [first, deliver({ lost: pick % 2 === 0, lags: pick % 2 === 1 }), { do: 'window' }, again(things, batch, together, true), { do: 'confirm', pick: 0 }, deliver(), { do: 'window' }];
    case 14: return [again(things, batch, together, true), { do: 'window' }, first, deliver({ lost: pick % 2 === 0 }), { do: 'confirm', pick: 0 }, deliver(), { do: 'window' }];
    case 7: return [again(things, true, true, false, true), ...things.map(() => deliver({ lags: true })), { do: 'read', fails: false }, again(things, true, true, false, true), ...things.map(() => deliver()), { do: 'catchUp' }, { do: 'read', fails: false }, ...(pick % 2 === 0 ? [] : [again(things, true, true, false, true), deliver()])];
    default: return [first, again(things, batch, together, true), deliver(), { do: 'read', fails: false }, { do: 'confirm', pick: 0 }, deliver()];
  }
});
const actions = fc.array(fc.oneof({ weight: 3, arbitrary: action.map((a) => [a]) }, { weight: 1, arbitrary: episode }), { minLength: 1, maxLength: 14 }).map((parts) => parts.flat().slice(0, 40));
const fate = fc.constantFrom<Fate>('answer', 'answer', 'answerUnlisted', 'lose', 'refuse', 'sayNo');

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
});

afterEach(() => {
  vi.useRealTimers();
});

function check(result: Awaited<ReturnType<typeof run>>) {
  expect(result.wrongAccount).toEqual([]);
  expect(result.orderedFromUnread).toEqual([]);
  // A request the service refused every time it was sent made nothing: it is not held as unknown.
  expect(result.keptRefused).toEqual([]);
  expect(result.lostAnswers).toEqual([]);
  for (const account of ACCOUNTS) {
    for (const thing of THINGS) expect({ account, thing, charged: result.charged(account, thing).length <= (result.intents.get(`${account}/${thing}`) ?? 0) }).toEqual({ account, thing, charged: true });
  }
}

describe('the kept request under any order of presses and answers', () => {
  it('makes and charges each thing at most once per intent, orders nothing from an unread list, and sends nothing as another account', async () => {
    await fc.assert(
      fc.asyncProperty(actions, fc.array(fate, { minLength: 1, maxLength: 8 }), async (actions, fates) => {
        localStorage.clear();
        check(await run(actions, fates));
      }),
      // A fixed seed: the same orders on every run; MODEL_SEED and MODEL_RUNS hunt wider.
      { numRuns: Number(process.env.MODEL_RUNS ?? 400), seed: Number(process.env.MODEL_SEED ?? 6701) },
    );
  }, 600_000);

  const press = (things: Thing[], batch = true): Action => ({ do: 'press', things, batch, readFails: false });
  const deliver: Action = { do: 'deliver', pick: 0 };
  const together = (things: Thing[]): Action => ({ do: 'press', things, batch: true, readFails: false, together: true });
  // Fixed cases, each a fault once seen: the actions, the fates of the sends in order, what is made per thing.
  it.each<{ name: string; actions: Action[]; fates: Fate[]; made: Partial<Record<Thing, number>> }>([
    { name: 'a batch pressed again while its first answer is slow', actions: [press(['a', 'b', 'c']), press(['b', 'c']), { do: 'deliver', pick: 1 }, { do: 'deliver', pick: 1 }, deliver, deliver, deliver], fates: ['answer'], made: { a: 1, b: 1, c: 1 } },
    { name: 'a single press pressed again, the first answer arriving while the second confirmation is open', actions: [press(['a'], false), { do: 'press', things: ['a'], batch: false, readFails: false, confirmLater: true }, deliver, { do: 'confirm', pick: 0 }, deliver], fates: ['answer'], made: { a: 1 } },
    { name: 'a batch whose second answer was lost, pressed again', actions: [press(['a', 'b', 'c']), deliver, deliver, deliver, press(['a', 'b', 'c']), deliver, deliver, deliver], fates: ['answer', 'lose', 'answer'], made: { a: 1, b: 1, c: 1 } },
    { name: 'a single press given up, its answer late, pressed again', actions: [press(['a'], false), { do: 'giveUp' }, deliver, press(['a'], false), deliver], fates: ['answer'], made: { a: 1 } },
    { name: 'a single press with the list unread', actions: [{ do: 'press', things: ['a'], batch: false, readFails: true }, deliver], fates: ['answer'], made: {} },
    { name: 'a press sent as the account switches', actions: [press(['a', 'b']), { do: 'switch', account: 'bob' }, deliver, deliver], fates: ['answer'], made: { a: 1 } },
    { name: 'a reload while a batch is sent, pressed again', actions: [press(['a', 'b']), { do: 'reload' }, press(['a', 'b']), deliver, deliver, deliver], fates: ['answer'], made: { a: 1, b: 1 } },
    { name: 'a refused order asked again', actions: [press(['a'], false), deliver, press(['a'], false), deliver], fates: ['refuse', 'answer'], made: { a: 1 } },
    { name: 'an order its answer refused, asked again', actions: [press(['a'], false), deliver, press(['a'], false), deliver], fates: ['sayNo', 'answer'], made: { a: 1 } },
    { name: 'a list read while a batch item is on its way, then pressed again', actions: [press(['a', 'b', 'c'], false), deliver, press(['a'], false), press(['a', 'b', 'c'], false)], fates: ['answer'], made: { a: 2, b: 1, c: 1 } },
    { name: 'a finished thing asked again once listed', actions: [press(['a'], false), deliver, { do: 'read', fails: false }, press(['a'], false), deliver], fates: ['answer'], made: { a: 2 } },
    // The drama batch: pressed again after a save, while the first batch (one request) is being sent.
    { name: 'a batch sent together, pressed again after an edit while it is sent', actions: [together(['a', 'b']), { do: 'edit' }, together(['a', 'b']), deliver, deliver, deliver, deliver], fates: ['answer'], made: { a: 1, b: 1 } },
    { name: 'a batch sent together pressed again, the first answered and listed while the second confirmation is open', actions: [together(['b']), { do: 'press', things: ['b'], batch: true, readFails: false, confirmLater: true, together: true }, deliver, { do: 'read', fails: false }, { do: 'confirm', pick: 0 }, deliver], fates: ['answer'], made: { b: 1 } },
    { name: 'a batch sent together, answered and not listed yet, pressed again after an edit', actions: [together(['a', 'b']), deliver, deliver, { do: 'edit' }, together(['a', 'b']), deliver, deliver], fates: ['answerUnlisted'], made: { a: 1, b: 1 } },
    // The talking film: pressed again, the first answered while the second confirmation is open, and listed only later.
    { name: 'a single order answered while the second confirmation is open, listed later', actions: [press(['a'], false), { do: 'press', things: ['a'], batch: false, readFails: false, confirmLater: true }, deliver, { do: 'confirm', pick: 0 }, press(['a'], false), deliver, { do: 'catchUp' }], fates: ['answerUnlisted'], made: { a: 1 } },
    // Regenerate with the list unread: nothing is ordered.
    { name: 'a single order pressed again with the list unread while the first is queued', actions: [press(['a'], false), deliver, { do: 'press', things: ['a'], batch: false, readFails: true }, deliver], fates: ['answerUnlisted'], made: { a: 1 } },
    // A refused start asked again is a new request (a service that remembers ids refuses the old one for good).
    { name: 'a batch sent together whose item was refused, asked again', actions: [together(['a']), deliver, together(['a']), deliver], fates: ['sayNo', 'answer'], made: { a: 1 } },
    // Answered, not listed within a minute: its outcome is unknown, never settled by the wait.
    { name: 'an order answered and not listed a minute later, pressed again, then listed', actions: [press(['a'], false), { do: 'deliver', pick: 0, lags: true }, { do: 'wait' }, { do: 'read', fails: false }, press(['a'], false), deliver, { do: 'catchUp' }, { do: 'read', fails: false }, press(['a'], false)], fates: ['answer'], made: { a: 2 } },
    { name: 'an order not listed a minute later, verified before and after it is listed, pressed again', actions: [press(['a'], false), { do: 'deliver', pick: 0, lags: true }, { do: 'wait' }, { do: 'verify', thing: 'a' }, press(['a'], false), { do: 'catchUp' }, deliver, { do: 'verify', thing: 'a' }], fates: ['answer'], made: { a: 1 } },
    { name: 'an order not listed a minute later, ordered again knowingly', actions: [press(['a'], false), { do: 'deliver', pick: 0, lags: true }, { do: 'wait' }, { do: 'orderAgain', thing: 'a' }, deliver], fates: ['answer'], made: { a: 2 } },
    { name: 'an order not listed a minute later, ordered again knowingly and the confirmation cancelled, pressed again', actions: [press(['a'], false), { do: 'deliver', pick: 0, lags: true }, { do: 'wait' }, { do: 'orderAgain', thing: 'a', confirmLater: true }, { do: 'cancel', pick: 0 }, press(['a'], false), deliver], fates: ['answer'], made: { a: 1 } },
    // Clips answered without their job ids: each is its segment's next clip, on its way until listed.
    { name: 'a batch sent together answered without job ids, pressed again before it is listed', actions: [{ do: 'press', things: ['a', 'b'], batch: true, readFails: false, together: true, bare: true }, { do: 'deliver', pick: 0, lags: true }, { do: 'deliver', pick: 0, lags: true }, { do: 'read', fails: false }, { do: 'press', things: ['a', 'b'], batch: true, readFails: false, together: true, bare: true }, { do: 'catchUp' }, { do: 'read', fails: false }], fates: ['answer'], made: { a: 1, b: 1 } },
    // Faults the search found: a batch item waiting its turn behind another, its earlier order listed
    // meanwhile; a late answer handed to a press after the minute; a late order sent again and lost.
    { name: 'an item waiting its turn in a batch whose earlier order is listed meanwhile', actions: [press(['b', 'c'], false), press(['a', 'b'], false), { do: 'deliver', pick: 0, lags: true }, { do: 'wait' }, { do: 'read', fails: false }, press(['a', 'b'], false), deliver, { do: 'catchUp' }, { do: 'read', fails: false }, press(['a', 'b'], false)], fates: ['answer'], made: { a: 1, b: 1, c: 1 } },
    { name: 'an item waiting its turn whose earlier order a list naming no request ids shows', actions: [press(['a', 'b'], false), { do: 'deliver', pick: 0, lags: true }, { do: 'deliver', pick: 0, lags: true }, { do: 'wait' }, press(['a', 'b'], false), { do: 'catchUp' }, { do: 'read', fails: false, byIds: true }, deliver, deliver], fates: ['answer'], made: { a: 1, b: 1 } },
    { name: 'an answer after a give-up, not listed a minute later, taken by the next press', actions: [press(['a', 'c'], false), { do: 'giveUp' }, deliver, press(['a', 'c'], false), deliver, { do: 'wait' }, press(['a', 'b'], false), { do: 'edit' }, press(['a', 'b'], false), deliver, deliver, deliver], fates: ['answerUnlisted'], made: { a: 1, b: 1, c: 1 } },
    // Two windows of one browser on one store.
    { name: 'a press in another window while the first is sent', actions: [press(['a'], false), { do: 'window' }, press(['a'], false), deliver, deliver], fates: ['answer'], made: { a: 1 } },
    { name: 'a press asked in one window, ordered in the other and its answer lost, then confirmed in the first', actions: [{ do: 'press', things: ['a'], batch: false, readFails: false, confirmLater: true }, { do: 'window' }, press(['a'], false), { do: 'deliver', pick: 0, lost: true }, { do: 'confirm', pick: 0 }, deliver], fates: ['answer'], made: { a: 1 } },
    { name: 'a press asked in one window, ordered and answered in the other, then confirmed in the first', actions: [{ do: 'press', things: ['a'], batch: false, readFails: false, confirmLater: true }, { do: 'window' }, press(['a'], false), { do: 'deliver', pick: 0, lags: true }, { do: 'catchUp' }, { do: 'read', fails: false }, { do: 'confirm', pick: 0 }, deliver], fates: ['answer'], made: { a: 1 } },
    { name: 'a batch in another window while the first window reloads mid-send', actions: [together(['a', 'b']), { do: 'reload' }, { do: 'window' }, together(['a', 'b']), deliver, deliver, deliver, deliver], fates: ['answer'], made: { a: 1, b: 1 } },
    { name: 'a late order sent again whose answer is lost stays answered', actions: [press(['b'], false), { do: 'deliver', pick: 0, lags: true }, { do: 'wait' }, press(['b'], false), { do: 'deliver', pick: 0, lost: true }], fates: ['answer'], made: { b: 1 } },
  ])('$name', async ({ actions, fates, made }) => {
    const result = await run(actions, fates);
    check(result);
    expect(Object.fromEntries(THINGS.map((t) => [t, result.charged('alice', t).length]).filter(([, n]) => n !== 0))).toEqual(made);
  });
});
