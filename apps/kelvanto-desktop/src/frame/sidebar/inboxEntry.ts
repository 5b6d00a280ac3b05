// The way to the Inbox in legacy mode: an "Inbox" item in the account menu with the attention
// total, and a chip in the account row once the inbox is unlocked (by the unlock event, or as
// soon as any task needs the user). Unlocking is remembered.
import { useEffect, useState } from 'react';
import type { SessionSummary } from '../../api/endpoints';
import { readFlag, readStored, writeStored } from '../../platform/storage';
import { usePageEvent } from '../PageEventsContext';

export const INBOX_UNLOCKED_KEY = 'kelvanto:inbox-unlocked';
export const LEGACY_MODULES_FLAG = 'kelvanto.flag.legacy-sidebar-modules';

// Whether the frame offers a way to the Inbox at all (the legacy entries only): approvals are
// sent there only where the user can follow them.
export function inboxOffered(): boolean {
  return readFlag(LEGACY_MODULES_FLAG, false);
}

export function attentionTotal(sessions: readonly Pick<SessionSummary, 'attention'>[]): number {
  return sessions.reduce((sum, s) => sum + (Number.isFinite(s.attention) && s.attention > 0 ? s.attention : 0), 0);
}

export function inboxChip(attention: number): { template: string; values: Record<string, number> } {
  return attention > 0 ? { template: 'Inbox — {count} items need you', values: { count: attention } } : { template: 'Inbox', values: {} };
}

export interface InboxEntry {
  // The menu item and the chip are legacy-mode entries only.
  menu: boolean;
  chip: boolean;
  attention: number;
}

export function useInboxEntry(legacy: boolean, sessions: readonly SessionSummary[]): InboxEntry {
  const [unlocked, setUnlocked] = useState(() => readStored(INBOX_UNLOCKED_KEY) === '1');
  const attention = attentionTotal(sessions);
  const unlock = () => {
    writeStored(INBOX_UNLOCKED_KEY, '1');
    setUnlocked(true);
  };
  usePageEvent('kelvanto:inbox-unlock', unlock);
  useEffect(() => {
    if (attention > 0 && !unlocked) unlock();
  }, [attention, unlocked]);
  return { menu: legacy, chip: legacy && unlocked, attention };
}
