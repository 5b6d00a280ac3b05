// The update control while a release is available: in the sidebar's footer, or at the bottom right
// of the main area (`corner`) while the sidebar is collapsed out of sight. The corner is room of its
// own under the views, so it never lies over a list or the composer; there the failure sits on the
// button's left, one line. A failure cut short is whole in its title and in the button's description
// (what a screen reader says on reaching it), and unfolds when focused from the keyboard.
import { useId } from 'react';
import { useLocale } from '../../i18n/LocaleContext';
import { buttonLabel, updateFailureText } from '../../native/update';
import { Icon } from '../../ui/Icon';
import { useUpdate } from '../UpdateContext';

// `concealed`: the corner keeps its room but yields while the sidebar, slid in, shows its own copy.
export function UpdateButton({ corner = false, concealed = false }: { corner?: boolean; concealed?: boolean }) {
  const { t } = useLocale();
  const update = useUpdate();
  const failureId = useId();
  if (!update?.state.update) return null;
  const { label, hint, disabled, vars } = buttonLabel(update.state);
  const failure = updateFailureText(update.state, t);
  return (
    <div className={corner ? 'update-corner' : 'update-side'} style={concealed ? { visibility: 'hidden' } : undefined}>
      <button
        className="btn primary small"
        style={corner ? undefined : { width: '100%', justifyContent: 'center' }}
        title={t(hint, vars)}
        aria-describedby={failure ? failureId : undefined}
        disabled={disabled}
        onClick={() => void update.controller.start()}
      >
        <Icon name="Download" size={15} />
        {t(label, vars)}
      </button>
      {failure ? (
        <p className="muted small update-failure" role="alert" data-testid="update-failure" id={failureId} title={failure} tabIndex={0}>
          {failure}
        </p>
      ) : null}
    </div>
  );
}
