// The update control while a release is available: in the sidebar's footer, or at the bottom right
// of the window (`floating`) while the sidebar is collapsed out of sight.
import { useLocale } from '../../i18n/LocaleContext';
import { buttonLabel, updateFailureText } from '../../native/update';
import { Icon } from '../../ui/Icon';
import { useUpdate } from '../UpdateContext';

export function UpdateButton({ floating = false }: { floating?: boolean }) {
  const { t } = useLocale();
  const update = useUpdate();
  if (!update?.state.update) return null;
  const { label, hint, disabled, vars } = buttonLabel(update.state);
  const failure = updateFailureText(update.state, t);
  return (
    <div className={floating ? 'update-floating' : undefined} style={floating ? undefined : { padding: '0 12px 8px' }}>
      <button
        className="btn primary small"
        style={{ width: '100%', justifyContent: 'center' }}
        title={t(hint, vars)}
        disabled={disabled}
        onClick={() => void update.controller.start()}
      >
        <Icon name="Download" size={15} />
        {t(label, vars)}
      </button>
      {failure ? (
        <p className="muted small" role="alert" data-testid="update-failure" style={{ whiteSpace: 'pre-line', margin: '6px 0 0' }}>
          {failure}
        </p>
      ) : null}
    </div>
  );
}
