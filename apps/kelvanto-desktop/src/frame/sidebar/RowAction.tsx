// A hover button of a sidebar row; its click does not open the row.
import { Icon, type IconName } from '../../ui/Icon';

export function RowAction({ icon, label, onClick }: { icon: IconName; label: string; onClick(): void }) {
  return (
    <button
      className="icon-btn"
      aria-label={label}
      title={label}
      onClick={(e) => {
        e.stopPropagation();
        onClick();
      }}
    >
      <Icon name={icon} size={15} />
    </button>
  );
}
