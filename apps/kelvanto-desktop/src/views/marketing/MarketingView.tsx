// The Marketing center: platform analytics, operations and content planning.
import type { ViewProps } from '../../frame/viewTable';
import { PlaceholderView } from '../../ui/PlaceholderView';

export function MarketingView(_props: ViewProps) {
  return (
    <PlaceholderView
      icon="Megaphone"
      title="Marketing center"
      description="Platform analytics, operations and content planning for your shops and channels."
    />
  );
}
