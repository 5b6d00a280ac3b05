// The page's own question, confirmation and notice dialogs: the engine's prompt/confirm/alert
// would be titled with the page's address and labelled in the engine's language, not the page's.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { useLocale } from '../i18n/LocaleContext';

type Asked =
  | { kind: 'confirm'; text: string; action: string; resolve(answer: boolean): void }
  | { kind: 'prompt'; text: string; value: string; resolve(answer: string | null): void }
  | { kind: 'alert'; text: string; resolve(): void };

export interface PageDialogs {
  // True when confirmed; `action` names the confirming button ("OK" when not given).
  confirm(text: string, action?: string): Promise<boolean>;
  // The text entered, or null when cancelled.
  prompt(text: string, value?: string): Promise<string | null>;
  alert(text: string): Promise<void>;
  // Where the open dialog is rendered: put it once in the component's output.
  element: ReactNode;
}

// Questions asked while one is open wait their turn: replacing the open one would drop what was
// typed into it and leave its caller waiting for an answer that never comes.
export function usePageDialogs(): PageDialogs {
  const [queue, setQueue] = useState<Array<Asked & { id: number }>>([]);
  const next = useRef(0);
  const pending = useRef(queue);
  pending.current = queue;
  const ask = useCallback((asked: Asked) => setQueue((q) => [...q, { ...asked, id: ++next.current }]), []);
  const confirm = useCallback((text: string, action = 'OK') => new Promise<boolean>((resolve) => ask({ kind: 'confirm', text, action, resolve })), [ask]);
  const prompt = useCallback((text: string, value = '') => new Promise<string | null>((resolve) => ask({ kind: 'prompt', text, value, resolve })), [ask]);
  const alert = useCallback((text: string) => new Promise<void>((resolve) => ask({ kind: 'alert', text, resolve })), [ask]);
  // A view that goes away answers its open questions as cancelled, so no caller waits on.
  useEffect(() => () => {
    for (const asked of pending.current) answer(asked, false, null);
  }, []);
  const shown = queue[0];
  const element = shown ? <PageDialog key={shown.id} asked={shown} onDone={() => setQueue((q) => q.filter((a) => a.id !== shown.id))} /> : null;
  return { confirm, prompt, alert, element };
}

function answer(asked: Asked, accepted: boolean, value: string | null) {
  if (asked.kind === 'confirm') asked.resolve(accepted);
  else if (asked.kind === 'prompt') asked.resolve(accepted ? value : null);
  else asked.resolve();
}

function PageDialog({ asked, onDone }: { asked: Asked; onDone(): void }) {
  const { t } = useLocale();
  const [value, setValue] = useState(asked.kind === 'prompt' ? asked.value : '');
  const field = useRef<HTMLInputElement>(null);
  const accept = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    // Focus goes back where it was when the dialog closes, as the engine's own dialogs do.
    const before = document.activeElement;
    if (field.current) field.current.select();
    else accept.current?.focus();
    return () => {
      if (before instanceof HTMLElement && before.isConnected) before.focus();
    };
  }, []);
  const finish = (accepted: boolean) => {
    onDone();
    answer(asked, accepted, value);
  };
  return (
    <div className="overlay" onClick={(e) => e.stopPropagation()} onKeyDown={(e) => e.key === 'Escape' && finish(false)}>
      <form className="card confirm" role={asked.kind === 'prompt' ? 'dialog' : 'alertdialog'} aria-modal="true" aria-label={asked.text}
        onSubmit={(e) => { e.preventDefault(); finish(true); }}>
        <h2 style={{ whiteSpace: 'pre-line' }}>{asked.text}</h2>
        {asked.kind === 'prompt' ? <input ref={field} className="vinput" aria-label={asked.text} value={value} onChange={(e) => setValue(e.target.value)} /> : null}
        <div className="actions">
          {asked.kind === 'alert' ? null : <button type="button" className="btn" onClick={() => finish(false)}>{t('Cancel')}</button>}
          <button ref={accept} type="submit" className="btn primary">{t(asked.kind === 'confirm' ? asked.action : 'OK')}</button>
        </div>
      </form>
    </div>
  );
}
