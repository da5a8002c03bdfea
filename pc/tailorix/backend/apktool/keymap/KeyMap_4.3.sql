-- Signing-key class of each system application for images of Android 4.3 on.
CREATE TABLE keymap (apk_name TEXT NOT NULL, key_type TEXT NOT NULL);
INSERT INTO keymap (apk_name, key_type) VALUES
    ('framework-res', 'platform'),
    ('SettingsProvider', 'platform'),
    ('Browser', 'testkey'),
    ('Browser2', 'testkey'),
    ('Launcher2', 'shared'),
    ('Launcher3', 'shared'),
    ('Gallery2', 'media'),
    ('MediaProvider', 'media'),
    ('Contacts', 'shared'),
    ('ContactsProvider', 'shared'),
    ('Settings', 'platform');
