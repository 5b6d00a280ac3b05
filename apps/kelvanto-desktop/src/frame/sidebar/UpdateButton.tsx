// The update control in the sidebar's footer while a release is available.
import { useLocale } from '../../i18n/LocaleContext';
import { buttonLabel } from '../../native/update';
import { Icon } from '../../ui/Icon';
import { useUpdate } from '../UpdateContext';

export function UpdateButton() {
  const { t } = useLocale();
  const update = useUpdate();
  if (!update?.state.update) return null;
  const { label, hint, disabled, vars } = buttonLabel(update.state);
  return (
    <div style={{ padding: '0 12px 8px' }}>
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
    </div>
  );
}
