// This load of the page, and the start of the program it runs in. Work a page records on this
// computer names both, so that another page can tell work still going on from work whose page is
// gone: a page reloaded or closed, or a program that ended, however it ended.
import { programStart } from './globals';

// Each load of the page has an id of its own.
export const THIS_PAGE = typeof crypto !== 'undefined' && 'randomUUID' in crypto ? crypto.randomUUID() : `${Date.now()}-${Math.random()}`;

// What to record of the program's start beside a piece of work: nothing outside the desktop.
export function thisStart(): { start?: string } {
  const start = programStart();
  return start === undefined ? {} : { start };
}

// Whether work recorded under the program start `recorded` was left by an earlier start of the
// program: that program has ended, even when it was killed without unloading its page. Not known,
// and so not taken, when either start is unnamed (a page outside the desktop, or work recorded by
// a version that did not name it).
export function fromEarlierStart(recorded: unknown, now = programStart()): boolean {
  return typeof recorded === 'string' && now !== undefined && recorded !== now;
}

// Whether the page `page` that recorded work under the program start `recorded` has ended: it ran
// in an earlier start, or it is another load of the page in this start. The desktop shows the page
// in its one main window, one load at a time, so another load of this start came before this one
// (a reload, or the page loaded again after its web process ended, which runs nothing of the old
// page). Not known when either start is unnamed.
export function pageEnded(page: unknown, recorded: unknown, now = programStart()): boolean {
  if (fromEarlierStart(recorded, now)) return true;
  return typeof recorded === 'string' && recorded === now && page !== THIS_PAGE;
}
