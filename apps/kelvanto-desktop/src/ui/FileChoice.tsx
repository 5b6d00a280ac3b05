// A file chooser in the page's language: the engine's own file input names its button and its
// empty state in the system's language whatever the page's, and takes a fixed width that cuts
// the chosen file's name. The input itself stays in the tab order and the accessibility tree, only
// out of sight: a `hidden` one could be reached by neither the keyboard nor a screen reader.
import { useId, useState } from 'react';
import { useLocale } from '../i18n/LocaleContext';

export function FileChoice({ label, accept, multiple = false, disabled = false, onFiles }: {
  label: string;
  accept?: string;
  multiple?: boolean;
  disabled?: boolean;
  onFiles: (files: File[]) => void;
}) {
  const { t } = useLocale();
  const chosenId = useId();
  const [chosen, setChosen] = useState<File[]>([]);
  return (
    <span className="file-choice">
      <label className={`btn small${disabled ? ' disabled' : ''}`}>{t('Choose file')}
        <input type="file" className="file-choice-input" multiple={multiple} accept={accept} disabled={disabled} aria-label={label} aria-describedby={chosenId} onChange={(e) => {
          const files = [...(e.target.files ?? [])];
          // The same file may be chosen again, after a failed upload say.
          e.target.value = '';
          setChosen(files);
          onFiles(files);
        }} />
      </label>
      <span className="muted" id={chosenId}>{chosen.length === 0 ? t('No file chosen') : chosen.length === 1 ? chosen[0]!.name : t('{count} files chosen', { count: chosen.length })}</span>
    </span>
  );
}
