program formless;

uses
  Interfaces, Forms;

begin
  Application.Initialize;
  Application.Title := 'formless';
end.
