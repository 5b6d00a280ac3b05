// The update control while a release is available: in the sidebar's footer, or at the bottom right
// of the main area (`corner`) while the sidebar is collapsed out of sight. The corner is room of its
// own under the views, so it never lies over a list or the composer.
import { useLocale } from '../../i18n/LocaleContext';
import { buttonLabel, updateFailureText } from '../../native/update';
import { Icon } from '../../ui/Icon';
import { useUpdate } from '../UpdateContext';

export function UpdateButton({ corner = false }: { corner?: boolean }) {
  const { t } = useLocale();
  const update = useUpdate();
  if (!update?.state.update) return null;
  const { label, hint, disabled, vars } = buttonLabel(update.state);
  const failure = updateFailureText(update.state, t);
  return (
    <div className={corner ? 'update-corner' : 'update-side'}>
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
        <p className="muted small update-failure" role="alert" data-testid="update-failure" title={failure}>
          {failure}
        </p>
      ) : null}
    </div>
  );
}
