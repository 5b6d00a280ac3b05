// What the composer holds for the next message: the draft (kept per conversation), the files
// attached to it with the notices about those refused, and the capability it asks for.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore, type SetStateAction } from 'react';
import { getSettings } from '../../api/endpoints';
import { shownFailure, type Translator } from '../../api/errors';
import type { ConversationStart } from '../../frame/FrameContext';
import { useLocale } from '../../i18n/LocaleContext';
import { DEFAULT_PDF_MAX_MB, DEFAULT_PDF_MAX_PAGES, pageBudgetNotice, planAttachments, type Refusal, type Transport } from './attachments';
import { isContractWorkflow, type CapabilityChoice } from './capabilities';
import {
  changeAttachmentNotes, changeAttachments, keepCapability, keepDraft, readAttachmentNotes, readAttachments, readCapability, readDraft, watchAttachmentNotes, watchAttachments,
} from './drafts';
import { pendingFor, type RecordingTask } from './recordings';
import { uploadAttachment } from './sessionApi';

export interface Pending {
  key: string;
  name: string;
  size: number;
  transport: Transport;
  ready: boolean;
  payload?: Record<string, unknown>;
  // A recording keeps its file: it is uploaded when the message is sent, under a request id
  // made once so that sending it again is the same message.
  file?: File;
  requestId?: string;
}

function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('The file could not be read.'));
    reader.readAsDataURL(file);
  });
}

// Why a file was not taken, through the page's error path.
export function failureReason(error: unknown, t: Translator): string {
  return shownFailure('The file could not be attached.', error, t);
}

export function useComposer(sessionId: string, start: ConversationStart | undefined, recordings: RecordingTask[]) {
  const { t } = useLocale();
  // What a conversation was started with is its draft from then on: coming back to it later (the
  // start is used once) finds it as it was left.
  const [draft, setDraftText] = useState(() => {
    if (!start || start.requestId) return readDraft(sessionId);
    keepDraft(sessionId, start.prompt);
    return start.prompt;
  });
  // Kept by conversation, so that leaving it and coming back finds them, uploads that ended
  // meanwhile included.
  const attachments = useSyncExternalStore(
    useCallback((watcher: () => void) => watchAttachments(sessionId, watcher), [sessionId]),
    () => readAttachments(sessionId),
  );
  const setAttachments = (next: SetStateAction<Pending[]>) => changeAttachments(sessionId, typeof next === 'function' ? next : () => next);
  // Why files were not taken, kept like the files: a failure that lands while away is read on return.
  const notes = useSyncExternalStore(
    useCallback((watcher: () => void) => watchAttachmentNotes(sessionId, watcher), [sessionId]),
    () => readAttachmentNotes(sessionId),
  );
  const setNotes = (next: SetStateAction<string[]>) => changeAttachmentNotes(sessionId, typeof next === 'function' ? next : () => next);
  const [limits, setLimits] = useState({ pdfMaxMb: DEFAULT_PDF_MAX_MB, pdfMaxPages: DEFAULT_PDF_MAX_PAGES, contextBar: true });
  // The capability the next message asks for; it goes with that message only.
  const [capability, setCapabilityNow] = useState<CapabilityChoice | undefined>(() => {
    const chosen = start && (!start.requestId || start.capability) ? start.capability : readCapability(sessionId);
    keepCapability(sessionId, chosen);
    return chosen;
  });
  const setCapability = (choice: CapabilityChoice | undefined) => {
    keepCapability(sessionId, choice);
    setCapabilityNow(choice);
  };

  // The draft as it is now, for text that arrives later (a transcript) to join what was typed since.
  const latest = useRef(draft);
  latest.current = draft;
  const setDraft = (text: string) => {
    latest.current = text;
    setDraftText(text);
    keepDraft(sessionId, text);
  };
  const currentDraft = () => latest.current;

  useEffect(() => {
    getSettings()
      .then((s) => setLimits({ pdfMaxMb: s.pdf_max_mb || DEFAULT_PDF_MAX_MB, pdfMaxPages: s.pdf_max_pages || DEFAULT_PDF_MAX_PAGES, contextBar: s.context_bar }))
      .catch(() => undefined);
  }, []);

  const addFiles = async (files: File[]) => {
    if (files.length === 0) return;
    const existing = attachments.map((a) => ({ name: a.name, size: a.size, transport: a.transport }));
    const plan = planAttachments(existing, files, { pdfMaxMb: limits.pdfMaxMb, contractWorkflow: isContractWorkflow(capability), pendingRecording: pendingFor(recordings, sessionId) });
    const messages: string[] = plan.refusals.map((r) => t(r.template, r.values));
    const added: Pending[] = plan.accepted.map(({ file, transport }) =>
      transport === 'recording'
        ? { key: crypto.randomUUID(), name: file.name, size: file.size, transport, ready: true, file, requestId: crypto.randomUUID() }
        : { key: crypto.randomUUID(), name: file.name, size: file.size, transport, ready: false },
    );
    setAttachments((all) => [...all, ...added]);
    setNotes(messages);
    await Promise.all(
      plan.accepted.map(async ({ file, transport }, i) => {
        const key = added[i]!.key;
        if (transport === 'recording') return;
        try {
          let payload: Record<string, unknown>;
          if (transport === 'pdf' || transport === 'office') {
            const uploaded = await uploadAttachment(sessionId, transport, file.name, file);
            payload = uploaded.reference;
            const notice: Refusal | null = transport === 'pdf' ? pageBudgetNotice(file.name, uploaded.pages, limits.pdfMaxPages) : null;
            if (notice) setNotes((n) => [...n, t(notice.template, notice.values)]);
          } else {
            payload = { name: file.name, mime_type: file.type || 'application/octet-stream', data: await readAsDataUrl(file) };
          }
          setAttachments((all) => all.map((a) => (a.key === key ? { ...a, ready: true, payload } : a)));
        } catch (error) {
          const reason = failureReason(error, t);
          setAttachments((all) => all.filter((a) => a.key !== key));
          setNotes((n) => [...n, t('{name} skipped — {reason}', { name: file.name, reason })]);
        }
      }),
    );
  };

  return { draft, setDraft, currentDraft, attachments, setAttachments, notes, setNotes, capability, setCapability, limits, addFiles };
}

export type ComposerDraft = ReturnType<typeof useComposer>;
