// Media Studio: images, short videos, short dramas and talking presenters.
import type { ViewProps } from '../../frame/viewTable';
import { PlaceholderView } from '../../ui/PlaceholderView';

export function MediaStudioView(_props: ViewProps) {
  return (
    <PlaceholderView
      icon="Clapperboard"
      title="Media Studio"
      description="Create images, short videos, short dramas and talking presenters from your briefs."
    />
  );
}
